// Shows what its launch profile gave it: arguments, environment, directory.
Console.WriteLine("args: " + string.Join("|", args));
Console.WriteLine("MODE: " + (Environment.GetEnvironmentVariable("MODE") ?? "<unset>"));
Console.WriteLine("EXTRA: " + (Environment.GetEnvironmentVariable("EXTRA") ?? "<unset>"));
Console.WriteLine("cwd: " + Path.GetFileName(Environment.CurrentDirectory));
