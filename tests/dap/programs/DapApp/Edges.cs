// Calls an evaluation must survive: a sleep without end and an exit.
static class Edges
{
    public static int Sleep
    {
        get
        {
            System.Threading.Thread.Sleep(System.Threading.Timeout.Infinite);
            return 1;
        }
    }

    public static int Exit
    {
        get
        {
            System.Environment.Exit(42);
            return 2;
        }
    }

    public static void Run()
    {
        int answer = 42;
        System.Console.WriteLine(answer); // @edges
    }
}
