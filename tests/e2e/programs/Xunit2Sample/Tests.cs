using Xunit;

namespace Sample;

public class MathTests
{
    [Fact]
    public void Adds()
    {
        int sum = 2 + 3; // @adds
        Assert.Equal(5, sum);
    }

    [Theory]
    [InlineData(2, 3, 5)]
    [InlineData(4, 4, 9)]
    public void AddsRow(int a, int b, int want)
    {
        int sum = a + b; // @row
        Assert.Equal(want, sum); // @row_assert
    }
}

public class TextTests
{
    [Fact]
    public void Joins()
    {
        string joined = string.Join("-", "a", "b"); // @joins
        Assert.Equal("a-b", joined);
    }
}
