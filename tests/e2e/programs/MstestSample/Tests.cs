using Microsoft.VisualStudio.TestTools.UnitTesting;

namespace Sample;

[TestClass]
public class MathTests
{
    [TestMethod]
    public void Adds()
    {
        int sum = 2 + 3; // @adds
        Assert.AreEqual(5, sum);
    }

    [TestMethod]
    [DataRow(2, 3, 5)]
    [DataRow(4, 4, 9)]
    public void AddsRow(int a, int b, int want)
    {
        int sum = a + b; // @row
        Assert.AreEqual(want, sum); // @row_assert
    }
}

[TestClass]
public class TextTests
{
    [TestMethod]
    public void Joins()
    {
        string joined = string.Join("-", "a", "b"); // @joins
        Assert.AreEqual("a-b", joined);
    }
}
