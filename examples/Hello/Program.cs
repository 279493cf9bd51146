var greeter = new Greeter("world");
int total = 0;
for (int i = 1; i <= 3; i++) // @for_i
{ // @open
    total += Square(i); // @total_square
} // @close
Console.WriteLine(greeter.Greet());
Console.WriteLine($"total = {total}"); // @console_writeline

static int Square(int n)
{
    int result = n * n; // @result_n
    return result; // @return_result
}

class Greeter
{
    private readonly string name;

    public Greeter(string name)
    {
        this.name = name;
    }

    public string Greet()
    {
        string text = "Hello, " + name + "!";
        return text;
    }
}
