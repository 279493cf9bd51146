// Entry of the generated module; Methods.cs (20,000 methods) is written by
// generate.py next to this file in the benchmark's work copy. Prints the
// wall-clock time (microseconds since 1970) on reaching the first stop.
static class Program
{
    static int Main()
    {
        long micros = (System.DateTime.UtcNow.Ticks - System.DateTime.UnixEpoch.Ticks) / 10;  // bench: first stop
        System.Console.WriteLine("reached " + micros);
        System.Console.WriteLine("result " + Generated.C0.M0(1));
        return 0;
    }
}
