// Several async methods waiting at once: two at the same await, and one at
// the end of a chain of three.
var gate = new TaskCompletionSource(TaskCreationOptions.RunContinuationsAsynchronously);
var all = Task.WhenAll(Jobs.Fetch("a", gate.Task), Jobs.Fetch("bb", gate.Task), Jobs.Chain(gate.Task));
Jobs.Ready(); // @ready
gate.SetResult();
await all;
Console.WriteLine("done");

static class Jobs
{
    public static void Ready() { }

    public static async Task<int> Fetch(string name, Task gate)
    {
        await gate; // @fetch_wait
        return name.Length;
    }

    public static async Task Chain(Task gate)
    {
        int n = await Level1(gate); // @chain_wait
        Console.WriteLine(n);
    }

    static async Task<int> Level1(Task gate)
    {
        return await Level2(gate) + 1; // @level1_wait
    }

    static async Task<int> Level2(Task gate)
    {
        await gate; // @level2_wait
        return 1;
    }
}
