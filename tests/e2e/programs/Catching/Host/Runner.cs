namespace Host;

// Stands for a framework that calls user code and swallows what it throws.
public static class Runner
{
    public static void Quietly()
    {
        try { throw new InvalidOperationException("inside the library"); }
        catch (InvalidOperationException) { }
    }

    public static void Run(Action body)
    {
        try { body(); }
        catch (Exception e) { Console.WriteLine("host caught " + e.GetType().Name); }
    }

    public static async Task RunAsync(Func<Task> body)
    {
        try { await body(); }
        catch (Exception e) { Console.WriteLine("host caught " + e.GetType().Name); }
    }
}
