// A loop long enough for a few hundred steps with next and print.
using System;

static class Program
{
    static int Main()
    {
        int total = 0;
        for (int i = 0; i < 1000; i++)
        {
            int square = i * i;  // bench: step start
            total += square % 7;
            total ^= i;
        }
        Console.WriteLine(total);
        return 0;
    }
}
