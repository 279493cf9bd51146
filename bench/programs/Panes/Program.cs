// Large containers in scope while the loop is stepped through: what an
// editor shows in its panes at every stop.
using System;
using System.Collections.Generic;

static class Program
{
    static int Main()
    {
        var ages = new Dictionary<string, int>();
        for (int i = 0; i < 10000; i++) ages["k" + i] = i;
        var items = new List<int>();
        for (int i = 0; i < 10000; i++) items.Add(i);
        int total = 0;
        for (int i = 0; i < 1000; i++)
        {
            int square = i * i;  // bench: panes start
            total += square % 7;
            total ^= ages.Count + items.Count;
        }
        Console.WriteLine(total);
        return 0;
    }
}
