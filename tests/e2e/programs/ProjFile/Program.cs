var greeting = "hello";
var count = 2;
Console.WriteLine($"{greeting} x{count}"); // @console_writeline
Console.WriteLine("done");
