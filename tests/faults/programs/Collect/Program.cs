// Loads its own assembly 20 times into collectible contexts, runs a method
// of each copy and unloads it again.
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.Loader;

public static class Plugin
{
    public static int Run(int round)
    {
        int doubled = round * 2;
        return doubled;
    }
}

public static class Program
{
    [MethodImpl(MethodImplOptions.NoInlining)]
    static int RunOnce(int round, out WeakReference alive)
    {
        var context = new AssemblyLoadContext("copy" + round, isCollectible: true);
        var copy = context.LoadFromAssemblyPath(typeof(Program).Assembly.Location);
        var run = copy.GetType("Plugin")!.GetMethod("Run")!;
        int result = (int)run.Invoke(null, new object[] { round })!;
        alive = new WeakReference(context);
        context.Unload();
        return result;
    }

    public static void Main()
    {
        int sum = 0;
        for (int round = 0; round < 20; round++)
        {
            sum += RunOnce(round, out var alive);
            for (int i = 0; i < 10 && alive.IsAlive; i++)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
        }
        Console.WriteLine($"sum = {sum}");
    }
}
