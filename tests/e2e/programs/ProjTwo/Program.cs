using System.Reflection;

Console.WriteLine($"built from {Assembly.GetEntryAssembly()!.GetName().Name}");
