namespace Nested;

public static class Greeter
{
    public static string Greet(string who)
    {
        string text = $"hello from the {who}"; // @text
        return text;
    }
}
