// Calls with side effects: on fields, on a value-type local, a display text
// that compacts the heap between the variables it shows, and a call that
// lets another thread go deeper once the program runs on.
using System;
using System.Threading;

struct Counter
{
    public int Value;
    public int Advance() { Value++; return Value; }
}

class Account
{
    public int Balance = 10;
    public string Name = "main";
    public int Deposit(int amount) { Balance += amount; return Balance; }
    // Two full collections move what the earlier ones left behind.
    public override string ToString() { GC.Collect(); GC.Collect(); return Name + ":" + Balance; }
}

static class Program
{
    // A kernel event: setting it takes no lock the waiting thread could hold.
    static readonly ManualResetEvent Go = new ManualResetEvent(false);
    static volatile int Depth;

    static int Release() { Go.Set(); return 1; }

    static void Deeper(int n)
    {
        if (n > 0) { Deeper(n - 1); return; }
        Depth = 3; // @deep
        Thread.Sleep(Timeout.Infinite);
    }

    static void Work()
    {
        Go.WaitOne();
        Deeper(2);
    }

    // Returns once the thread waits: a collection in a call then finds it
    // where the runtime can let it be.
    static void Start()
    {
        var worker = new Thread(Work) { IsBackground = true };
        worker.Start();
        while ((worker.ThreadState & ThreadState.WaitSleepJoin) == 0) Thread.Sleep(1);
    }

    static void Main()
    {
        Start();
        var first = new Account();
        var garbage = new object[2000];
        for (int i = 0; i < garbage.Length; i++) garbage[i] = new byte[64];
        garbage = null;
        var second = new Account { Name = "second", Balance = 20 };
        var counter = new Counter();
        int total = 5;
        Console.WriteLine("ready"); // @ready
        while (Depth == 0) Thread.Sleep(10);
        Console.WriteLine("done " + first.Balance + " " + second.Balance + " " + counter.Value + " " + total);
    }
}
