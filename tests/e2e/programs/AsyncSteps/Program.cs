using System.Threading;
using System.Threading.Tasks;

class Program
{
    static async Task<int> Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "calls";
        if (mode == "calls") await Calls();
        else if (mode == "finish") Console.WriteLine(await new ReleaseOnAwait(Outer())); // @else_if
        else if (mode == "throw") await ThrowLater();
        else if (mode == "unwind") Unwind(); // @else_if2
        else if (mode == "threads") Threads();
        else if (mode == "values") Values(); else if (mode == "iter") foreach (int q in Squares(2)) Console.WriteLine(q); // @else_if3
        Console.WriteLine("done");
        return 0;
    }

    static async Task Calls()
    {
        int a = Helper(1); // @a_helper
        int b = await Twice(a); // @b_await
        await Task.CompletedTask; // @await_task
        int c = await Twice(b); // @c_await
        Console.WriteLine(a + b + c);
    }

    static int Helper(int x)
    { // @open
        return x + 1;
    }

    static async Task<int> Twice(int x)
    { // @open2
        int y = x * 2; // @y_x
        await Task.Delay(200); // @await_task2
        return y; // @return_y
    }

    static async Task<int> Outer()
    {
        int r = await Inner(); // @r_await
        return r + 1; // @return_r
    } // @close

    // Inner goes on once every method above it awaits it, so that what
    // awaits it is the same on every run.
    public static readonly TaskCompletionSource Resume = new(TaskCreationOptions.RunContinuationsAsynchronously);

    static async Task<int> Inner()
    {
        await Resume.Task;
        int v = 41; // @v
        return v;
    }

    static async Task ThrowLater()
    {
        await Task.Yield();
        Divide(1, 0);
    }

    static int Divide(int x, int y)
    {
        return x / y; // @return_x
    }

    static void Unwind()
    {
        try
        {
            Risky();
        }
        catch (InvalidOperationException e) // @catch_invalidoperationexception
        { // @open3
            Console.WriteLine("handled " + e.Message);
        }
    }

    static void Risky()
    {
        try
        {
            Console.WriteLine("in risky"); // @console_writeline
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
        Console.WriteLine("started"); // @console_writeline2
        Gate.Set(); worker.Join(); // @gate_set
        Console.WriteLine("joined");
    }

    static readonly ManualResetEventSlim Gate = new();

    static void Work()
    {
        Gate.Wait(); int w = 7; // @gate_wait
        Console.WriteLine(w); // @console_writeline3
    }

    static void Values()
    {
        int s = Square(5); // @s_square
        string t = Name(); // @t_name
        Console.WriteLine(s + t); // @console_writeline4
    }

    static int Square(int n)
    { // @open4
        return n * n;
    }

    static string Name()
    { // @open5
        return "five"; // @return
    } // @close2

    static IEnumerable<int> Squares(int n)
    {
        for (int i = 1; i <= n; i++) // @for_i
            yield return Square(i); // @yield_return
    }
}

// Awaits a task as "await task" does, then lets Inner go on. Its task is
// in a field named as TaskAwaiter's, where finish finds the value returned.
readonly struct ReleaseOnAwait : System.Runtime.CompilerServices.INotifyCompletion
{
    readonly Task<int> m_task;
    public ReleaseOnAwait(Task<int> task) => m_task = task;
    public ReleaseOnAwait GetAwaiter() => this;
    public bool IsCompleted => false;
    public void OnCompleted(Action resume)
    {
        m_task.GetAwaiter().OnCompleted(resume);
        Program.Resume.SetResult();
    }
    public int GetResult() => m_task.Result;
}
