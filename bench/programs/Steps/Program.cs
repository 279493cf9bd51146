// A loop long enough for a few hundred steps with next and print, and a
// method that the loop calls, where finish returns from.
using System;

static class Program
{
    static int Inner(int i)
    {
        int cube = i * i * i;  // bench: finish start
        return cube % 11;
    }

    static int Main()
    {
        int total = 0;
        for (int i = 0; i < 1000; i++)
        {
            int square = i * i;  // bench: step start
            total += square % 7;
            total ^= i;
            total += Inner(i);
        }
        Console.WriteLine(total);
        return 0;
    }
}
