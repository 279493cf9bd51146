using NUnit.Framework;

namespace Tests;

public class GreeterTests
{
    [Test]
    public void GreetsByName()
    {
        string text = Lib.Greeter.Greet("test"); // @test_greet
        Assert.That(text, Is.EqualTo("hello test"));
    }
}
