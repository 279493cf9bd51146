// Frames as C# reads them: a generic type's method with its arguments, a
// local function, a lambda, a property setter, an operator and an async method.
var box = new Box<Person>();
box.Add(new Person("Ada", 36), 2); // @box_add
var account = new Account();
account.Balance = 12.5m; // @account_balance
var sum = new Money(1) + new Money(2); // @sum_money
int Square(int n)
{
    return n * n; // @return_n
}
Func<int, int> twice = x =>
{
    return Square(x) * 2; // @return_square
};
Console.WriteLine(twice(3) + sum.Amount + Util.Echo<long>(1)); // @console_writeline
// Awaited through Later.AfterAwait, RunAsync goes on only once Main awaits
// it, so that what waits for it is the same on every run.
Console.WriteLine(await new Later.AfterAwait(Later.RunAsync("job", 4)));

class Box<T>
{
    readonly List<T> items = new();

    public void Add(T item, int copies)
    {
        for (int i = 0; i < copies; i++)
            items.Add(item); // @items_add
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
            balance = value; // @balance_value
        }
    }
}

record Person(string Name, int Age);

record struct Money(int Amount)
{
    public static Money operator +(Money a, Money b)
    {
        return new Money(a.Amount + b.Amount); // @return_money
    }
}

static class Later
{
    static readonly TaskCompletionSource Awaited = new(TaskCreationOptions.RunContinuationsAsynchronously);

    public static async Task<int> RunAsync(string name, int count)
    {
        await Awaited.Task;
        int total = name.Length + count;
        return total; // @return_total
    }

    // Awaits a task like "await task" does, and lets it go on once the
    // continuation is in place.
    public readonly struct AfterAwait(Task<int> task) : System.Runtime.CompilerServices.INotifyCompletion
    {
        public AfterAwait GetAwaiter() => this;
        public bool IsCompleted => false;
        public void OnCompleted(Action resume)
        {
            task.GetAwaiter().OnCompleted(resume);
            Awaited.SetResult();
        }
        public int GetResult() => task.Result;
    }
}

static class Util
{
    public static int Echo<T>(T value)
    {
        return value.GetHashCode(); // @return_value
    }
}
