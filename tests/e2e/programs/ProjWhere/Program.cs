// Shows where it runs and which project it was built from.
using System.Reflection;

Console.WriteLine(Environment.CurrentDirectory);
Console.WriteLine(Assembly.GetEntryAssembly()!.GetName().Name);
