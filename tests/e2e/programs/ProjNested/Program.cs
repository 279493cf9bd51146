Console.WriteLine(Nested.Greeter.Greet("project"));
