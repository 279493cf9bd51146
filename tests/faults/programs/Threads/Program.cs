// A worker passes one line over and over while the main thread is stepped.
var stop = false;
var worker = new Thread(() =>
{
    long n = 0;
    while (!Volatile.Read(ref stop))
    {
        n++;
        Thread.Sleep(1);
    }
});
worker.Start();
int a = 1;
Thread.Sleep(200);
int b = a + 1;
Thread.Sleep(200);
int c = b + 1;
Volatile.Write(ref stop, true);
worker.Join();
Console.WriteLine($"c = {c}");
