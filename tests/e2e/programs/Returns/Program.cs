// The values calls return, as finish shows them: the same call returning
// again and again in a loop, and two calls on one line.
static class Program
{
    static int Twice(int n)
    {
        return n * 2; // @twice
    }

    static int Plus(int n)
    {
        return n + 100; // @plus
    }

    static int Main()
    {
        int total = 0;
        for (int i = 1; i <= 3; i++)
            total += Twice(i); // @loop_call
        int both = Twice(total) + Plus(total); // @two_calls
        System.Console.WriteLine(total + both);
        return 0;
    }
}
