// Members that an evaluation must survive: a loop without end, a sleep and a
// lock held by another thread past any deadline, an exit, and long strings.
var evil = new Evil();
var holder = new Thread(() =>
{
    lock (Evil.Gate)
    {
        Evil.Held.Set();
        Thread.Sleep(Timeout.Infinite);
    }
}) { IsBackground = true };
holder.Start();
Evil.Held.Wait();
string big = new string('a', args.Length > 0 ? 100 << 20 : 16);
string big2 = new string('b', args.Length > 0 ? 100 << 20 : 16);
int answer = 42;
Console.WriteLine(answer); // @stop
for (int i = 0; i < 3; i++)
    Console.WriteLine(i); // @loop
Console.WriteLine(big.Length + big2.Length);

class Evil
{
    public static readonly object Gate = new();
    public static readonly ManualResetEventSlim Held = new();
    static volatile int s_spins;

    public int Spin
    {
        get
        {
            while (true) s_spins++;
        }
    }

    public int Sleep
    {
        get
        {
            Thread.Sleep(Timeout.Infinite);
            return 1;
        }
    }

    public int Lock
    {
        get
        {
            lock (Gate) return 2;
        }
    }

    public int Exit
    {
        get
        {
            Environment.Exit(42);
            return 3;
        }
    }

    public override string ToString() => new string('t', 50 << 20) + "!";
}
