// Frames as C# reads them: a generic type's method with its arguments, a
// local function, a lambda, a property setter, an operator and an async method.
var box = new Box<Person>();
box.Add(new Person("Ada", 36), 2);
var account = new Account();
account.Balance = 12.5m;
var sum = new Money(1) + new Money(2);
int Square(int n)
{
    return n * n;
}
Func<int, int> twice = x =>
{
    return Square(x) * 2;
};
Console.WriteLine(twice(3) + sum.Amount + Util.Echo<long>(1));
Console.WriteLine(await Later.RunAsync("job", 4));

class Box<T>
{
    readonly List<T> items = new();

    public void Add(T item, int copies)
    {
        for (int i = 0; i < copies; i++)
            items.Add(item);
    }
}

class Account
{
    decimal balance;

    public decimal Balance
    {
        get => balance;
        set
        {
            balance = value;
        }
    }
}

record Person(string Name, int Age);

record struct Money(int Amount)
{
    public static Money operator +(Money a, Money b)
    {
        return new Money(a.Amount + b.Amount);
    }
}

static class Later
{
    public static async Task<int> RunAsync(string name, int count)
    {
        await Task.Yield();
        int total = name.Length + count;
        return total;
    }
}

static class Util
{
    public static int Echo<T>(T value)
    {
        return value.GetHashCode();
    }
}
