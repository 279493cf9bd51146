// An async method three awaits deep, stopped after it was resumed: the
// methods awaiting it are on no stack.
using System.Threading.Tasks;

static class Chain
{
    // Inner goes on once the whole chain awaits: the awaits above it are all
    // in place by the time Outer returns its task.
    static readonly TaskCompletionSource Gate = new(TaskCreationOptions.RunContinuationsAsynchronously);

    public static void Run()
    {
        Task<int> outer = Outer();
        Gate.SetResult();
        Console.WriteLine(outer.Result);
    }

    static async Task<int> Outer() => await Middle() + 1;

    static async Task<int> Middle() => await Inner() + 1; // @chainMiddle

    static async Task<int> Inner()
    {
        await Gate.Task;
        return 40; // @chainInner
    }
}
