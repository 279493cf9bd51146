// Prints the wall-clock time (microseconds since 1970) on reaching the line
// where the debugger's first breakpoint goes, then does a little work and ends.
using System;

static class Program
{
    static int Main()
    {
        long micros = (DateTime.UtcNow.Ticks - DateTime.UnixEpoch.Ticks) / 10;  // bench: first stop
        Console.WriteLine("reached " + micros);
        int sum = 0;
        for (int i = 0; i < 1000; i++) sum += i % 7;
        Console.WriteLine("sum " + sum);
        return 0;
    }
}
