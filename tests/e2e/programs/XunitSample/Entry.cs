// The runner's own report carries timings and a per-build ID, which would make
// every transcript different. It is switched off here, and each test says on
// standard output that it ran, so a transcript shows which tests were run.
public static class Entry
{
    public static int Main(string[] args) =>
        Xunit.Runner.InProc.SystemConsole.ConsoleRunner.Run([.. args, "-reporter", "silent"]).GetAwaiter().GetResult();
}
