using System;
using System.Collections.Generic;
using System.Diagnostics;

class Order
{
    private readonly List<int> _quantities = new List<int> { 2, 3 };
    public double Price = 2.5;
    public string Note = "first";
    public int Calls;

    public double Total
    {
        get
        {
            double sum = 0;
            foreach (int q in _quantities) sum += q * Price;
            return sum;
        }
    }

    public int Lines => _quantities.Count;
    public string Broken => throw new InvalidOperationException("no total today");
    public int Forever
    {
        get
        {
            int spins = 0;
            while (spins >= 0) spins = (spins + 1) % 1000;
            return spins;
        }
    }
    public int Guarded
    {
        get
        {
            int inside = 41; // @inside
            return inside + 1;
        }
    }
    public int ReadOnly => 3;

    public string Describe(int n) => "int " + n;
    public string Describe(string s) => "string " + s;
    public string Describe(double d) => "double " + d;
    public string Describe(int a, int b) => "two " + (a + b);
    public T Echo<T>(T value) => value;
    public int Bump() { Calls++; return Calls; }
    public static int Twice(int x) => 2 * x;
    public static string Version { get; } = "v" + Twice(21);
}

class Box<T>
{
    public T Item;
    public Box(T item) { Item = item; }
    public T Get() => Item;
    public int Size => 1;
}

struct Point
{
    public int X, Y;
    public Point(int x, int y) { X = x; Y = y; }
    public int Sum => X + Y;
    public override string ToString() => "(" + X + ", " + Y + ")";
}

class Money
{
    public int Cents;
    public string Currency;
    public override string ToString() => (Cents / 100) + "." + (Cents % 100).ToString("00") + " " + Currency;
}

[DebuggerDisplay("Name = {Name}, Age = {Age}")]
class Person
{
    public string Name;
    public int Age;
}

class Plain
{
    public int A = 1;
}

static class Program
{
    static void Main()
    {
        var order = new Order();
        var names = new List<string> { "a", "b", "c" };
        var ages = new Dictionary<string, int> { ["ada"] = 36, ["alan"] = 41 };
        var pt = new Point(1, 2);
        var money = new Money { Cents = 1250, Currency = "EUR" };
        var person = new Person { Name = "Ada", Age = 36 };
        var plain = new Plain();
        var ticket = new Ticket();
        var box = new Box<string>("boxed");
        object nothing = null;
        int count = 5;
        string word = "Tavrin";
        int[] arr = { 1, 2, 3 };
        var grid = new Money[3][];
        for (int row = 0; row < grid.Length; row++)
        {
            grid[row] = new Money[16];
            for (int col = 0; col < 16; col++) grid[row][col] = new Money { Cents = row * 100 + col, Currency = "EUR" };
        }
        Console.WriteLine("ready"); // @console_writeline
        Console.WriteLine("count=" + count + " note=" + order.Note + " arr1=" + arr[1] + " calls=" + order.Calls + " word=" + word);
        GC.KeepAlive(new object[] { names, ages, pt, money, person, plain, box, nothing, grid, ticket });
        int total = 0;
        for (int i = 0; i < 5; i++)
        {
            total += i * order.Lines; // @total_i
        }
        Console.WriteLine("total=" + total); // @console_writeline2
    }
}

[DebuggerDisplay("\\{{Code,nq}\\} {Code} for {Seats} seats, {Missing} {Code.Length}")]
class Ticket
{
    public string Code = "A7";
    public int Seats => 2 + 1;
    private int _level;
    public int Level { get => _level; set => _level = value * 10; }
    public string Compare(IComparable c) => "compared " + c;
    public string Pick(Point p) => "picked " + p;
}
