// The first breakpoint is on a thread that Main starts: it prints the
// wall-clock time (microseconds since 1970) on reaching that line.
using System;
using System.Threading;

static class Program
{
    static void Work()
    {
        long micros = (DateTime.UtcNow.Ticks - DateTime.UnixEpoch.Ticks) / 10;  // bench: worker stop
        Console.WriteLine("reached " + micros);
    }

    static int Main()
    {
        var worker = new Thread(Work) { Name = "bench worker" };
        worker.Start();
        worker.Join();
        return 0;
    }
}
