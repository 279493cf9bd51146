// Does not compile: a failed build is one of tavrin's own failures.
Console.WriteLine("x")
