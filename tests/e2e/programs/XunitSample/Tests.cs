using Xunit;

namespace Sample;

public class MathTests
{
    [Fact]
    public void Adds()
    {
        int a = 2;
        int b = 3;
        int sum = a + b;
        Assert.Equal(5, sum);
    }

    [Fact]
    public void Multiplies()
    {
        int product = 4 * 5;
        Assert.Equal(20, product);
    }
}
