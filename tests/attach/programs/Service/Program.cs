// Runs until a stop file appears, so that a debugger can attach to it, detach
// and leave it to finish on its own.
string stopFile = args.Length > 0 ? args[0] : "stop";
int round = Tick(0);  // one round before "ready": stopped at once, it has run
Console.WriteLine("ready");
while (!File.Exists(stopFile))
{
    round = Tick(round);
    Thread.Sleep(10);
}
Console.WriteLine($"done after {(round > 0 ? "some" : "no")} rounds");
return 3;

static int Tick(int round)
{
    int next = round + 1;
    return next;
}
