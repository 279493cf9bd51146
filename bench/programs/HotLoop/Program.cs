// A hot loop whose conditional breakpoint holds on every other pass.
using System;

static class Program
{
    static int Work(int i) => (i * 31) ^ (i >> 3);

    static int Main()
    {
        int sum = 0;
        for (int i = 0; i < 20000; i++)
        {
            sum += Work(i);  // bench: hot
        }
        Console.WriteLine(sum);
        return 0;
    }
}
