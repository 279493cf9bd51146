// Prints the bytes of each argument the process received, as the kernel
// holds them (the runtime would decode them as UTF-8 first).
var raw = File.ReadAllBytes("/proc/self/cmdline");
var parts = new List<string>();
var current = new List<byte>();
foreach (var b in raw)
{
    if (b == 0) { parts.Add(Convert.ToHexString(current.ToArray())); current.Clear(); }
    else current.Add(b);
}
// parts[0] is dotnet, parts[1] the assembly.
for (int i = 2; i < parts.Count; i++)
    Console.WriteLine($"arg {i - 1}: [{parts[i]}]");
Console.WriteLine($"args: {parts.Count - 2}");
