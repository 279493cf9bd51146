// Built deterministically, then moved: the symbols name this file
// /_/Program.cs, and it no longer lies where the build ran.
System.Diagnostics.Debugger.Break(); // @system_diagnostics
int total = 0;
for (int i = 1; i <= 3; i++)
{
    total += Square(i); // @total_square
}
Console.WriteLine($"total = {total}");

static int Square(int n)
{
    int result = n * n; // @result_n
    return result;
}
