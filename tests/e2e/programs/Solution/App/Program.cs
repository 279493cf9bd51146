string greeting = Lib.Greeter.Greet("solution");
Console.WriteLine(greeting); // @print
