using System.Diagnostics;

string mode = args.Length > 0 ? args[0] : "";
switch (mode) // @switch_mode
{
    case "args":
        for (int i = 1; i < args.Length; i++)
            Console.WriteLine($"[{args[i]}]");
        break;
    case "stdin":
        string line = Console.In.ReadLine();
        Console.WriteLine(line == null ? "stdin: end of file" : "stdin: " + line);
        break;
    case "cwd":
        Console.WriteLine("cwd: " + Directory.GetCurrentDirectory());
        break;
    case "pause":
        Debugger.Break(); // @debugger_break
        Console.WriteLine("after the pause");
        break;
    case "spin":
        for (int i = 0; i < 600; i++)
            Thread.Sleep(100);
        break;
}
Console.WriteLine("end of " + mode); // @console_writeline
