using System.Threading;
using System.Threading.Tasks;

class Program
{
    static async Task<int> Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "calls";
        if (mode == "calls") await Calls();
        else if (mode == "finish") Console.WriteLine(await Outer());
        else if (mode == "throw") await ThrowLater();
        else if (mode == "unwind") Unwind();
        else if (mode == "threads") Threads();
        else if (mode == "values") Values(); else if (mode == "iter") foreach (int q in Squares(2)) Console.WriteLine(q);
        Console.WriteLine("done");
        return 0;
    }

    static async Task Calls()
    {
        int a = Helper(1);
        int b = await Twice(a);
        await Task.CompletedTask;
        int c = await Twice(b);
        Console.WriteLine(a + b + c);
    }

    static int Helper(int x)
    {
        return x + 1;
    }

    static async Task<int> Twice(int x)
    {
        int y = x * 2;
        await Task.Delay(200);
        return y;
    }

    static async Task<int> Outer()
    {
        int r = await Inner();
        return r + 1;
    }

    static async Task<int> Inner()
    {
        await Task.Delay(10);
        int v = 41;
        return v;
    }

    static async Task ThrowLater()
    {
        await Task.Yield();
        Divide(1, 0);
    }

    static int Divide(int x, int y)
    {
        return x / y;
    }

    static void Unwind()
    {
        try
        {
            Risky();
        }
        catch (InvalidOperationException e)
        {
            Console.WriteLine("handled " + e.Message);
        }
    }

    static void Risky()
    {
        try
        {
            Console.WriteLine("in risky");
            throw new InvalidOperationException("boom");
        }
        finally
        {
            Console.WriteLine("cleanup");
        }
    }

    static void Threads()
    {
        var worker = new Thread(Work) { Name = "worker" };
        worker.Start();
        Console.WriteLine("started");
        Gate.Set(); worker.Join();
        Console.WriteLine("joined");
    }

    static readonly ManualResetEventSlim Gate = new();

    static void Work()
    {
        Gate.Wait(); int w = 7;
        Console.WriteLine(w);
    }

    static void Values()
    {
        int s = Square(5);
        string t = Name();
        Console.WriteLine(s + t);
    }

    static int Square(int n)
    {
        return n * n;
    }

    static string Name()
    {
        return "five";
    }

    static IEnumerable<int> Squares(int n)
    {
        for (int i = 1; i <= n; i++)
            yield return Square(i);
    }
}
