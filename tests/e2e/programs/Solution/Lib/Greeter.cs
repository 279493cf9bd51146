namespace Lib;

public static class Greeter
{
    public static string Greet(string name)
    {
        string text = "hello " + name; // @greet
        return text;
    }
}
