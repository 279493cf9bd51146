// Values of well-known framework types, one method per family; the cases
// stop on the line marked in each method.
using System.Collections.Concurrent;
using System.Collections.Immutable;
using System.Numerics;
using System.Text;

Families.Scalars();
Families.Collections();
Families.Tuples();
Families.Wrappers();
Families.Exceptions();
Families.Records();

static class Families
{
    public static void Scalars()
    {
        decimal price = 250.75m;
        decimal negative = -0.0010m;
        decimal big = 79228162514264337593543950335m;
        DateTime when = new DateTime(2026, 12, 20, 14, 3, 7, 123, DateTimeKind.Utc);
        DateTime plain = new DateTime(2024, 2, 29);
        DateTimeOffset offset = new DateTimeOffset(2026, 12, 20, 14, 3, 7, TimeSpan.FromHours(-5));
        TimeSpan span = TimeSpan.FromSeconds(90.5);
        TimeSpan negativeSpan = -new TimeSpan(3, 4, 5, 6);
        DateOnly day = new DateOnly(2026, 12, 20);
        TimeOnly time = new TimeOnly(14, 3, 7, 250);
        Guid id = Guid.Parse("0f8fad5b-d9cb-469f-a165-70867728950e");
        Half half = (Half)0.1f;
        Int128 huge = Int128.MinValue;
        UInt128 uhuge = UInt128.MaxValue;
        BigInteger bigint = BigInteger.Parse("-123456789012345678901234567890");
        BigInteger small = 42;
        Version version = new Version(1, 2, 3);
        Uri uri = new Uri("https://example.com/a b?q=1");
        StringBuilder builder = new StringBuilder("hello").Append(", world").Append('!');
        Type type = typeof(Dictionary<string, int>), arrayType = typeof(int[]);
        Console.WriteLine("scalars"); // @console_writeline
    }

    public static void Collections()
    {
        var dict = new Dictionary<string, int> { ["a"] = 1, ["b"] = 2, ["c"] = 3, ["d"] = 4 };
        dict.Remove("b");
        dict["e"] = 5;
        var set = new HashSet<int> { 3, 1, 2 };
        var sorted = new SortedDictionary<string, int> { ["zeta"] = 26, ["alpha"] = 1, ["mu"] = 12 };
        var sortedSet = new SortedSet<int> { 5, 3, 9, 1 };
        var queue = new Queue<string>();
        queue.Enqueue("x"); queue.Enqueue("y"); queue.Dequeue(); queue.Enqueue("z");
        var stack = new Stack<int>();
        stack.Push(1); stack.Push(2); stack.Push(3);
        var linked = new LinkedList<char>(new[] { 'p', 'q', 'r' });
        var concurrent = new ConcurrentDictionary<int, string>();
        concurrent[7] = "seven";
        var immutable = ImmutableArray.Create(4, 5, 6);
        var immutableList = ImmutableList.Create("m", "n", "o");
        var memory = new Memory<int>(new[] { 10, 11, 12, 13 }, 1, 2);
        ReadOnlyMemory<char> text = "tavrin".AsMemory(1, 3);
        var segment = new ArraySegment<int>(new[] { 20, 21, 22, 23 }, 2, 2);
        var many = new Dictionary<int, int>();
        for (int i = 0; i < 20; i++) many[i] = i * i;
        var empty = new Dictionary<string, string>();
        Console.WriteLine("collections"); // @console_writeline2
    }

    public static void Tuples()
    {
        (string name, int count) named = ("x", 2);
        var unnamed = ValueTuple.Create("y", 3);
        var reference = Tuple.Create(1, "one");
        var pair = new KeyValuePair<string, int>("k", 9);
        var wide = (1, 2, 3, 4, 5, 6, 7, 8, 9);
        Console.WriteLine("tuples"); // @console_writeline3
    }

    public static void Wrappers()
    {
        int? some = 5;
        int? none = null;
        var lazy = new Lazy<int>(() => 7);
        var ready = new Lazy<string>(() => "made");
        _ = ready.Value;
        Task<int> done = Task.FromResult(42);
        var source = new TaskCompletionSource<string>();
        Task<string> waiting = source.Task;
        Task failed = Task.FromException(new InvalidOperationException("nope"));
        var cts = new CancellationTokenSource();
        CancellationToken token = cts.Token;
        cts.Cancel();
        CancellationToken none2 = CancellationToken.None;
        Console.WriteLine("wrappers"); // @console_writeline4
    }

    public static void Exceptions()
    {
        Exception caught = null;
        try
        {
            Thrower.Fail("bad state"); // @thrower_fail
        }
        catch (Exception e)
        {
            caught = e;
        }
        var plain = new ArgumentException("no stack");
        Console.WriteLine("exceptions"); // @console_writeline5
    }

    public static void Records()
    {
        var person = new Person("Ada", 36);
        var point = new Point(1, 2);
        var anon = new { Name = "anon", Size = 3 };
        Console.WriteLine("records"); // @console_writeline6
    }
}

static class Thrower
{
    public static void Fail(string why)
    {
        try
        {
            throw new ArgumentNullException("inner"); // @throw_argumentnullexception
        }
        catch (Exception inner)
        {
            var e = new InvalidOperationException(why, inner);
            e.Data["key"] = 12;
            throw e; // @throw_e
        }
    }
}

record Person(string Name, int Age);
record struct Point(int X, int Y);
