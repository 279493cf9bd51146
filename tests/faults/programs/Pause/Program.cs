// Stops itself once, so that the debugger prompts even without symbols.
int first = 1;
System.Diagnostics.Debugger.Break();
int second = first + 1;
Console.WriteLine($"second = {second}");
