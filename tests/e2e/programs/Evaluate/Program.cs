using System;
using System.Collections.Generic;

enum Color { Red, Green, Blue }

class Node
{
    public int Value;
    public Node Next;
    public Node(int value, Node next) { Value = value; Next = next; }
}

class Base
{
    public int Inherited = 7;
}

class OnlyInherits : Base
{
}

class Holder : Base
{
    private int _count = 3;
    public string Name { get; set; } = "holder";
    public List<string> Tags = new List<string> { "red", "green" };
    public Node Child;
    public Color Shade = Color.Blue;
    public DateTime When = new DateTime(2024, 1, 2);

    public int Sum(int extra)
    {
        int local = _count + extra;
        return local; // @return_local
    }
}

static class Program
{
    static int Loop()
    {
        int total = 0;
        for (int i = 0; i < 100; i++)
        {
            total += i; // @total_i
        }
        return total;
    }

    static void Greet(string name)
    {
        Console.WriteLine("hi " + name); // @console_writeline
    }

    static void Main()
    {
        int n = 42;
        double ratio = 2.5;
        string s = "A\tb";
        bool flag = true;
        char c = 'x';
        int[] arr = { 1, 2, 3 };
        List<int> list = new List<int> { 5, 6 };
        List<int> none = new List<int>();
        Color color = Color.Green;
        object boxed = 5;
        string nothing = null;
        int[] big = new int[150];
        for (int k = 0; k < big.Length; k++) big[k] = k * 2;
        int[] empty = new int[0];
        Node chain = new Node(1, new Node(2, new Node(3, new Node(4, new Node(5, new Node(6, null))))));
        Holder h = new Holder();
        OnlyInherits oi = new OnlyInherits();
        Console.WriteLine("ready"); // @console_writeline2
        h.Sum(1);
        Console.WriteLine(Loop());
        Greet("a");
        Greet("x");
        Greet("b");
        GC.KeepAlive(new object[] { n, ratio, s, flag, c, arr, list, none, color, boxed, nothing, big, empty, chain, h, oi }); // @gc_keepalive
        throw new InvalidOperationException("boom"); // @throw_invalidoperationexception
    }
}
