// Code an editor runs while the program is stopped: getters, an indexer,
// methods, ToString() and [DebuggerDisplay] texts, and a three-deep call to
// step out of frame by frame.
using System.Collections.Generic;
using System.Diagnostics;

[DebuggerDisplay("Order {Id} of {Count}")]
class Order
{
    public int Id;
    public string Name = "first";
    private readonly List<string> items = new List<string>();
    public int Count => items.Count;
    public string this[int i] => items[i];
    public void Add(string item) => items.Add(item);
    public string Describe(string prefix) => prefix + " #" + Id;
}

class Money
{
    public decimal Amount;
    public override string ToString() => Amount + " EUR";
}

static class Calls
{
    public static void Run()
    {
        var order = new Order { Id = 7 };
        order.Add("apple");
        order.Add("pear");
        order.Add("fig");
        var price = new Money { Amount = 12.5m };
        string label = "start";
        A(order, price, label); // @callA
        Console.WriteLine("name " + order.Name);
    }

    static void A(Order order, Money price, string label)
    {
        int depthA = 1;
        B(order, depthA); // @inA
        Console.WriteLine("label " + label + " at " + price);
    }

    static void B(Order order, int depthA)
    {
        int depthB = depthA + 1;
        C(order, depthB); // @inB
        Console.WriteLine(depthB);
    }

    static void C(Order order, int depthB)
    {
        int depthC = depthB + 1; // @inC
        Console.WriteLine(order.Count + depthC);
    }
}

// Two named workers spinning in user code while Main waits for them.
static class Workers
{
    public static volatile bool Go;
    public static int Ready;

    public static void Run()
    {
        var one = new Thread(() => Spin("one")) { Name = "worker-one", IsBackground = true };
        var two = new Thread(() => Spin("two")) { Name = "worker-two", IsBackground = true };
        one.Start();
        two.Start();
        while (Volatile.Read(ref Ready) < 2) Thread.Sleep(1);
        Console.WriteLine("workers ready"); // @workersReady
        one.Join();
        two.Join();
    }

    static void Spin(string who)
    {
        long spins = 0;
        Interlocked.Increment(ref Ready);
        while (!Go)
        {
            spins++; // @workerSpin
        }
        Console.WriteLine(who + " done after " + spins);
    }
}
