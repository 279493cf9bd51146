// Entry of the generated module; Methods.cs (20,000 methods) is written by
// generate.py next to this file in the benchmark's work copy.
static class Program
{
    static int Main()
    {
        int r = Generated.C0.M0(1);  // bench: first stop
        return r == 0 ? 1 : 0;
    }
}
