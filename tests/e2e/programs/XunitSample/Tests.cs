using Xunit;

namespace Sample;

public class MathTests
{
    [Fact]
    public void Adds()
    {
        int a = 2;
        int b = 3;
        int sum = a + b; // @sum_a
        Console.WriteLine($"Adds ran: {sum}");
        Assert.Equal(5, sum);
    }

    [Fact]
    public void Multiplies()
    {
        int product = 4 * 5;
        Console.WriteLine($"Multiplies ran: {product}");
        Assert.Equal(20, product);
    }

    [Fact]
    public void Rejects()
    {
        Console.WriteLine("Rejects ran"); // @console_writeline
        throw new InvalidOperationException("rejected"); // @throw_invalidoperationexception
    }

    [Fact]
    public async Task RejectsLater()
    {
        await Task.Delay(10); // @await_task
        throw new InvalidOperationException("rejected later"); // @throw_invalidoperationexception2
    }

    [Theory]
    [InlineData(2, 3, 5)]
    [InlineData(4, 4, 9)]
    public void AddsRow(int a, int b, int want)
    {
        int sum = a + b; // @row
        Console.WriteLine($"AddsRow ran: {a}+{b}");
        Assert.Equal(want, sum); // @row_assert
    }
}
