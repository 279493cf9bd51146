Console.WriteLine("not a test project");
