// The assembly's own symbols are embedded; the .pdb beside it is another
// build's, whose lines are four further down.
int total = 0;
for (int i = 1; i <= 3; i++)
{
    total += Square(i); // @total_square
}
Console.WriteLine($"total = {total}");

static int Square(int n)
{
    int result = n * n; // @result
    return result;
}
