// Statements, blank lines, comments, a statement over three lines,
// a lambda and a method in a class: the cases refer to these line numbers.
int total = 0; // @total
// @line
// a comment before code @line2
total = Add(1, // @total_add
            2, // @line3
            3); // @line4
Func<int, int> twice = x => x * 2; // @func_twice
total = twice(total); // @total_twice
var shop = new Shop("corner");
total += shop.Count(4); // @total_shop
Keeper.Value = total;
// @line5
static int Add(int a, int b, int c)
{ // @open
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
        int doubled = items * 2; // @doubled_items
        return doubled + name.Length;
    }
}

static class Keeper
{
    public static int Value;
}

// no code follows @line6
