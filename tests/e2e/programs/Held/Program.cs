// Calls while another thread is busy: it must not run during the calls of
// a stop, and must run again whenever the program goes on, also between
// the hits of a breakpoint whose condition calls code.
using System;
using System.Threading;

class Gauge
{
    public long Marked;
    public int Polls;
    public long Mark() { Marked = Program.Count; return 0; }
    public long Since => Program.Count - Marked;
    // False on its first call, so that the program goes on at least once.
    public bool Moved { get { Polls++; return Polls > 1 && Program.Count > Marked; } }
}

static class Program
{
    public static long Count;

    static void Spin()
    {
        while (true)
        {
            Interlocked.Increment(ref Count);
            Thread.Sleep(0);
        }
    }

    static void Main()
    {
        var worker = new Thread(Spin) { IsBackground = true };
        worker.Start();
        while (Interlocked.Read(ref Count) == 0) Thread.Sleep(1);
        var gauge = new Gauge();
        Console.WriteLine("spinning"); // @spinning
        for (int round = 0; round < 2000; round++)
        {
            Thread.Sleep(1); // @poll
        }
        Console.WriteLine("done");
    }
}
