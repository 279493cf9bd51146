// Statements, blank lines, comments, a statement over three lines,
// a lambda and a method in a class: the cases refer to these line numbers.
int total = 0;

// a comment before code
total = Add(1,
            2,
            3);
Func<int, int> twice = x => x * 2;
total = twice(total);
var shop = new Shop("corner");
total += shop.Count(4);
Keeper.Value = total;

static int Add(int a, int b, int c)
{
    int sum = a + b + c;
    return sum;
}

class Shop
{
    private readonly string name;

    public Shop(string name)
    {
        this.name = name;
    }

    public int Count(int items)
    {
        int doubled = items * 2;
        return doubled + name.Length;
    }
}

static class Keeper
{
    public static int Value;
}

// no code follows
