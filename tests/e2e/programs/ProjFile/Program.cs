var greeting = "hello";
var count = 2;
Console.WriteLine($"{greeting} x{count}");
Console.WriteLine("done");
