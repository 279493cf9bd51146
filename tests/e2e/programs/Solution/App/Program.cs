// The app of the solution: it calls into the library beside it and prints
// what it says.
string greeting = Lib.Greeter.Greet("solution");
Console.WriteLine(greeting); // @print
