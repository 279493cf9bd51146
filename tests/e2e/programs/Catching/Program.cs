using System.Threading.Tasks;
using Host;

class Program
{
    static async Task Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "caught"; // @mode_args
        if (mode == "caught") Caught(); // @if_mode
        else if (mode == "library") Library();
        else if (mode == "host") Runner.Run(Fails); // @else_if
        else if (mode == "hostasync") await Runner.RunAsync(FailsLater);
        else if (mode == "async") await new Gate.After(Awaited()); else if (mode == "late") UseLate();
        Console.WriteLine("done");
    }

    static void Caught()
    {
        for (int i = 1; i <= 2; i++)
        {
            try
            {
                Check(i); // @check_i
            }
            catch (InvalidOperationException e)
            {
                Console.WriteLine("handled " + e.Message); // @handled
            }
        }
        try
        {
            int.Parse("x"); // @parse
        }
        catch (FormatException)
        {
            Console.WriteLine("not a number"); // @not_a_number
        }
    }

    static void Check(int i)
    {
        var cause = new ArgumentException("bad value " + i);
        throw new InvalidOperationException("check " + i, cause); // @throw_invalidoperationexception
    }

    static void Library()
    {
        Runner.Quietly();
        Console.WriteLine("library once"); // @console_writeline
        Runner.Quietly(); // @runner_quietly
        Console.WriteLine("library done");
    }

    static void Fails()
    {
        throw new NotSupportedException("not here"); // @throw_notsupportedexception
    }

    static async Task FailsLater()
    {
        await Task.Delay(10);
        throw new TimeoutException("too late"); // @throw_timeoutexception
    }

    static async Task Awaited()
    {
        try
        {
            await Later();
        }
        catch (TimeoutException e)
        {
            Console.WriteLine("awaited " + e.Message);
        }
    }

    static async Task Later()
    {
        await Gate.Awaited;
        throw new TimeoutException("late"); // @throw_timeoutexception2
    }

    // Late.dll loads only when this method is compiled, after the first stop.
    static void UseLate()
    {
        try { Late.Thrower.Throw(); }
        catch (Exception e) { Console.WriteLine("caught " + e.Message); }
    }
}

// Later goes on only once Main's continuation is in place, so the stop at its
// throw always finds Awaited and Main awaiting it, however late Main runs.
static class Gate
{
    static readonly TaskCompletionSource s_awaited = new(TaskCreationOptions.RunContinuationsAsynchronously);

    public static Task Awaited => s_awaited.Task;

    public readonly struct After(Task task) : System.Runtime.CompilerServices.INotifyCompletion
    {
        public After GetAwaiter() => this;
        public bool IsCompleted => false;
        public void OnCompleted(Action resume)
        {
            task.GetAwaiter().OnCompleted(resume);
            s_awaited.TrySetResult();
        }
        public void GetResult() => task.GetAwaiter().GetResult();
    }
}
