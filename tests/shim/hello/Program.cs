using System;

// Target of the shim probe: proves that it ran and how its arguments arrived.
class Program
{
    static int Main(string[] args)
    {
        Console.WriteLine("hello from target");
        foreach (var a in args)
            Console.WriteLine("arg=[" + a + "]");
        if (args.Length == 1 && args[0] == "linger")
            System.Threading.Thread.Sleep(60000);
        return 3;
    }
}
