// Variables of different kinds of methods; the cases stop on their lines.
var calc = new Calc(3);
int sum = calc.Mul(4, 5);
sum += Calc.Twice(sum);
sum += Samples.Blocks(2);
sum += Samples.Captures(7);
sum += new Calc(2).RunAsync(6).GetAwaiter().GetResult();
foreach (int even in Samples.Evens(5))
{
    sum += even;
}
Keeper.Value = sum;

static class Samples
{
    public static int Blocks(int n)
    {
        int outer = n + 1;
        {
            int inner = outer * 2;
            outer += inner; // @outer_inner
        }
        {
            int inner = outer * 3;
            outer += inner; // @outer_inner2
        }
        return outer; // @return_outer
    }

    public static int Captures(int seed)
    {
        int count = seed;
        string label = "items";
        Func<int> measure = () => count + label.Length + seed;
        int result = measure();
        return result; // @return_result
    }

    public static IEnumerable<int> Evens(int limit)
    {
        for (int i = 0; i < limit; i++)
        {
            if (i % 2 == 0)
                yield return i; // @yield_return
        }
    }
}

class Calc
{
    private readonly int factor;

    public Calc(int factor)
    {
        this.factor = factor;
    }

    public int Mul(int a, int b)
    {
        int product = a * b * factor;
        return product; // @return_product
    }

    public static int Twice(int value)
    {
        int doubled = value * 2;
        return doubled; // @return_doubled
    }

    public async Task<int> RunAsync(int id)
    {
        int before = id * factor;
        await Task.Delay(1);
        int after = before + 1;
        return after; // @return_after
    }
}

static class Keeper
{
    public static int Value;
}
