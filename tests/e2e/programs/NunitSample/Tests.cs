using NUnit.Framework;

namespace Sample;

public class MathTests
{
    [Test]
    public void Adds()
    {
        int sum = 2 + 3; // @adds
        Assert.That(sum, Is.EqualTo(5));
    }

    [TestCase(2, 3, 5)]
    [TestCase(4, 4, 9)]
    public void AddsRow(int a, int b, int want)
    {
        int sum = a + b; // @row
        Assert.That(sum, Is.EqualTo(want)); // @row_assert
    }
}

public class TextTests
{
    [Test]
    public void Joins()
    {
        string joined = string.Join("-", "a", "b"); // @joins
        Assert.That(joined, Is.EqualTo("a-b"));
    }
}
