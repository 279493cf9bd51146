// Values whose types carry the debugger attributes, and framework values
// whose authors wrote them: how each shows with evaluation on and off.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Net;
using System.Text.Json;
using System.Text.Json.Nodes;

[assembly: DebuggerDisplay("Pair of {Left} and {Right}", Target = typeof(Pairing))]

class Pairing
{
    public int Left = 1;
    public int Right = 2;
}

class Hidden
{
    public int Shown = 1;
    [DebuggerBrowsable(DebuggerBrowsableState.Never)] public int Secret = 42;
    [DebuggerBrowsable(DebuggerBrowsableState.Never)] public string Token { get; set; } = "s3cret";
    [DebuggerBrowsable(DebuggerBrowsableState.RootHidden)] public List<string> Items = new List<string> { "x", "y" };
}

[DebuggerTypeProxy(typeof(BasketView))]
class Basket
{
    public int[] _raw = { 3, 1, 2 };
    public string _owner = "ada";

    internal class BasketView
    {
        private readonly Basket _basket;
        public BasketView(Basket basket) { _basket = basket; }
        public string Owner => _basket._owner.ToUpperInvariant();
        public int Total { get { int t = 0; foreach (int x in _basket._raw) t += x; return t; } }
    }
}

[DebuggerTypeProxy(typeof(BrokenView))]
class Fragile
{
    public int Value = 7;

    class BrokenView
    {
        public BrokenView(Fragile f) { throw new InvalidOperationException("no view today"); }
        public int Never => 0;
    }
}

class Faulty
{
    public int Size = 3;
    public int Length => throw new ObjectDisposedException("Faulty");
    public int Area => Size * Size;
}

[DebuggerDisplay("Broken {Size +}")]
class BadHole
{
    public int Size = 4;
}

[DebuggerDisplay("{Name,nq} ({Kind})")]
class Labelled
{
    public string Name = "north";
    public string Kind = "gate";
}

class Stuck
{
    public int Id = 9;
    public override string ToString()
    {
        int spins = 0;
        while (spins >= 0) spins = (spins + 1) % 1000;
        return "never";
    }
}

static class Program
{
    static void Main()
    {
        var pairing = new Pairing();
        var hidden = new Hidden();
        var basket = new Basket();
        var fragile = new Fragile();
        var faulty = new Faulty();
        var badHole = new BadHole();
        var labelled = new Labelled();
        var stuck = new Stuck();
        var watch = new Stopwatch();
        var address = IPAddress.Loopback;
        var json = JsonDocument.Parse("{\"x\":[1,2,3]}").RootElement;
        var node = new JsonObject { ["a"] = 1 };
        var argument = new ArgumentException("bad input", "name");
        Console.WriteLine("ready");  // @views
        GC.KeepAlive(new object[] { pairing, hidden, basket, fragile, faulty, badHole, labelled, stuck, watch, address, json, node, argument });
        Console.WriteLine("done");
    }
}
