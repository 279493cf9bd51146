// Everyday commands at the prompt: an endless loop to pause, a long call to
// step over, named threads, overloads, generic and nested types, and what the
// program was started with.
using System.Collections.Generic;
using System.Threading;

string mode = args.Length > 0 ? args[0] : "loop";
switch (mode)
{
    case "spin": Work.Spin(); break;
    case "long": Work.LongCall(); break;
    case "threads": Workers.Run(); break;
    case "methods": Shapes.Run(); break; // @case_shapes
    case "env": Start.Show(args); break;
    default: if (mode == "exit") Environment.Exit(3); Work.Loop(); break; // @if_mode
}

static class Work
{
    public static long Counter;

    public static void Spin()
    {
        while (true)
        {
            Counter++;
        }
    }

    public static void LongCall()
    {
        int before = 1;
        Wait(120000);
        int after = before + 1;
        Counter = after;
    }

    static void Wait(int ms)
    {
        Thread.Sleep(ms);
    }

    public static void Loop()
    {
        int sum = 0; // @sum
        for (int i = 0; i < 5; i++) // @for_i
        { // @open
            sum += i; // @sum_i
        } // @close
        Counter = sum; // @counter_sum
        int done = sum * 2;
        Counter = done; // @counter_done
    }
}

static class Workers
{
    static readonly ManualResetEventSlim Ready = new(false);
    static readonly ManualResetEventSlim Release = new(false);
    static int started;
    static int parked;

    public static void Run()
    { // @open2
        var threads = new List<Thread>();
        for (int n = 1; n <= 2; n++)
        {
            int id = n;
            var t = new Thread(() => Body(id)) { Name = "worker-" + id };
            threads.Add(t);
            t.Start();
        }
        while (Volatile.Read(ref started) < 2) Thread.Sleep(1);
        Ready.Set();
        Release.Wait();
        foreach (var t in threads) t.Join();
    }

    static void Body(int id)
    {
        int local = id * 100;
        Interlocked.Increment(ref started);
        Ready.Wait();
        if (id == 2)
        {
            while (Volatile.Read(ref parked) == 0) Thread.Sleep(1);
            System.Diagnostics.Debugger.Break();
        }
        if (id == 1) { Volatile.Write(ref parked, 1); Release.Wait(); } else Release.Wait();
        Work.Counter += local;
    }
}

static class Shapes
{
    public static void Run()
    { // @open3
        Area(2); // @area
        Area(2, 3);
        var box = new Box<string>();
        box.Put("x");
        Outer.Inner.Touch();
        Work.Counter = box.Count + Later.Fetch().Result;
    }

    static int Area(int side)
    { // @open4
        return side * side; // @return_side
    }

    static int Area(int w, int h)
    { // @open5
        return w * h;
    }
}

class Box<T>
{
    public int Count;
// @line
    public void Put(T item)
    { // @open6
        Count++;
    }
}

static class Outer
{
    public static class Inner
    {
        public static void Touch()
        { // @open7
            Work.Counter++;
        }
    }
}

static class Start
{
    public static void Show(string[] args)
    {
        string line = System.Console.ReadLine() ?? "<eof>";
        string greeting = System.Environment.GetEnvironmentVariable("GREETING") ?? "<unset>";
        string where = System.IO.Directory.GetCurrentDirectory();
        System.Console.WriteLine("args: " + string.Join(" ", args));
        System.Console.WriteLine("stdin: " + line);
        System.Console.WriteLine("GREETING: " + greeting);
        System.Console.WriteLine("cwd: " + System.IO.Path.GetFileName(where));
    }
}

static class Later
{
    public static async System.Threading.Tasks.Task<int> Fetch()
    { // @open8
        await System.Threading.Tasks.Task.Yield();
        return 1;
    }
} // @last
