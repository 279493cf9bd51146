// Ends in a fatal error the runtime cannot recover from: FailFast, or a
// stack overflow.
static class Program
{
    static int Deep(int n) => Deep(n + 1) + 1;

    static void Main(string[] args)
    {
        int ready = 1;
        if (args.Length > 0 && args[0] == "overflow")
            Console.WriteLine(Deep(ready));
        Environment.FailFast("fatal " + ready);
    }
}
