// Built deterministically: the symbols name this file /_/Program.cs.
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
