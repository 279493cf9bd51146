var greeter = new Greeter("world");
int total = 0;
for (int i = 1; i <= 3; i++)
{
    total += Square(i);
}
Console.WriteLine(greeter.Greet());
Console.WriteLine($"total = {total}");

static int Square(int n)
{
    int result = n * n;
    return result;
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
