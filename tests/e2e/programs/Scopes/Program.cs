// Locals of an async method and an iterator follow the blocks they are
// declared in, although the state machine holds them all the time.
Console.WriteLine(await Work.RunAsync(3));
foreach (int x in Work.Items(2))
    Console.WriteLine(x);

static class Work
{
    public static async Task<int> RunAsync(int n)
    {
        int total = n; // @total_n
        await Task.Yield();
        if (n > 0)
        {
            int inner = n * 2;
            await Task.Yield();
            total += inner; // @total_inner
        }
        {
            int inner = n * 3;
            await Task.Yield();
            total += inner; // @total_inner2
        }
        await Task.Yield();
        return total; // @return_total
    }

    public static IEnumerable<int> Items(int count)
    {
        for (int i = 0; i < count; i++)
        {
            int square = i * i;
            yield return square; // @yield_return
        }
        int after = count;
        yield return after; // @yield_return2
    }
}
