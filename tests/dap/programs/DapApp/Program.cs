// The program the editor front end's tests debug: values to expand, calls
// to step through, a loop to pause, output on both streams, a library that
// loads late, an unhandled exception and an exit code. Tests name lines by
// the markers in the comments.
using System.Collections.Generic;
using System.Threading;

string mode = args.Length > 0 ? args[0] : "values"; // @entry
switch (mode)
{
    case "values": Values.Run(); break; // @callValues
    case "loop": Loop.Run(); break;
    case "lib": LibUser.Run(); break;
    case "throw": Thrower.Run(); break;
    case "panes": Caps.Panes(); break;
    case "linger": Caps.Linger(args[1]); break;
    case "echo": Caps.Echo(); break;
    case "caught": Thrower.Caught(); break;
    case "calls": Calls.Run(); break;
    case "workers": Workers.Run(); break;
    case "chain": Chain.Run(); break;
    case "edges": Edges.Run(); break;
    case "env":
        Console.WriteLine("args: " + string.Join("|", args));
        Console.WriteLine("cwd: " + System.IO.Directory.GetCurrentDirectory());
        Console.WriteLine("DAP_GREETING: " + Environment.GetEnvironmentVariable("DAP_GREETING"));
        break;
    case "exit":
        Console.WriteLine("to stdout");
        Console.Error.WriteLine("to stderr");
        return 3;
}
return 0;

static class Values
{
    public static int Total;

    public static void Run()
    {
        var point = new Point { X = 1, Y = 2 };
        int[] numbers = { 10, 20, 30 };
        var names = new List<string> { "ann", "bob" };
        var ages = new Dictionary<string, int> { ["ann"] = 31, ["bob"] = 42 };
        var tags = new HashSet<string> { "red" };
        var error = new InvalidOperationException("bad state");
        int counter = 0;
        for (int i = 0; i < 10; i++)
        {
            counter += Step(i); // @loop
        }
        Total = counter + point.X; // @after
        Console.WriteLine("total " + Total + " " + numbers.Length + names.Count + ages.Count + tags.Count + error.Message.Length);
    }

    static int Step(int i)
    {
        int doubled = i * 2; // @step
        return doubled;
    }
}

class Point
{
    public int X;
    public int Y;
}

static class Loop
{
    public static volatile bool Stop;
    public static long Spins;

    public static void Run()
    {
        var worker = new Thread(() => Thread.Sleep(Timeout.Infinite)) { Name = "dap-worker", IsBackground = true };
        worker.Start();
        Console.WriteLine("looping");
        long spins = 0;
        while (!Stop)
        {
            spins++; // @spin
            Spins = spins;
        }
        Console.WriteLine("stopped after " + Spins);
    }
}

static class LibUser
{
    public static void Run()
    {
        int before = 1; // @beforeLib
        Call(before);
    }

    static void Call(int n)
    {
        Console.WriteLine(DapLib.Greeter.Greet("n" + n));
    }
}

static class Thrower
{
    public static void Run()
    {
        int depth = 2;
        throw new InvalidOperationException("broken at depth " + depth); // @throw
    }

    public static void Caught()
    {
        try
        {
            throw new ArgumentException("caught here"); // @caughtThrow
        }
        catch (ArgumentException e)
        {
            Console.WriteLine("handled " + e.Message);
        }
    }
}
