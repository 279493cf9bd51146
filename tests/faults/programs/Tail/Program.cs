// A short Main whose last line is a step's natural end.
int first = 1;
int second = first + 1;
Helper.Show(second);

static class Helper
{
    public static void Show(int value)
    {
        Console.WriteLine($"value = {value}");
    }
}
