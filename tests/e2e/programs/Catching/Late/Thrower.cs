namespace Late;

public class LateException : Exception
{
    public LateException(string message) : base(message) { }
}

public static class Thrower
{
    public static void Throw() => throw new LateException("from a module loaded late"); // @throw_throw
}
