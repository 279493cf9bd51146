// Serves until a stop file appears, started on its own so that a debugger
// can attach to it and leave again, many times over. Workers pass one line
// thousands of times a second; the main thread numbers what it serves, one
// line each, so that a lost or repeated line shows, and naps now and then
// so that a step over the nap is in progress for a while.
string stopFile = args.Length > 0 ? args[0] : "stop";
var stopping = false;
var workers = new Thread[3];
for (int w = 0; w < workers.Length; w++)
{
    workers[w] = new Thread(() =>
    {
        long local = 0;
        while (!Volatile.Read(ref stopping))
        {
            local = Work(local); // @hot
            if ((local & 1023) == 0) Thread.Sleep(1);
        }
    });
    workers[w].Start();
}
Console.WriteLine("ready");
int served = 0;
while (!File.Exists(stopFile))
{
    served = Serve(served); // @serve
    Console.WriteLine($"served {served}");
    if (served % 25 == 0) Nap();
    Thread.Sleep(10);
}
Volatile.Write(ref stopping, true);
foreach (var t in workers) t.Join();
Console.WriteLine($"done after {served} served");
return 3;

static long Work(long n)
{
    return n + 1;
}

static int Serve(int n)
{
    return n + 1;
}

static void Nap()
{
    Thread.Sleep(300); // @nap
}
