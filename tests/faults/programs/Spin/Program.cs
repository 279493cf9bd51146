// Runs for a bounded while, so that a test can stop or kill it mid-run.
long rounds = 0;
var until = DateTime.UtcNow.AddMinutes(4);
while (DateTime.UtcNow < until)
{
    rounds++;
    Thread.Sleep(20);
}
Console.WriteLine($"rounds = {rounds}");
