// Properties read again and again in a stop and in the next one: declared
// by the class, overridden, hidden, inherited from a base, one with a
// setter, and one whose name is also a field of a derived class.
using System;

class Shape
{
    public int Side = 2;
    public virtual string Kind => "shape";
    public int Sides => 0;
    public int Area { get => Side * Side; set => Side = (int)Math.Sqrt(value); }
    public int Reads;
    public int Count2 => ++Reads;
}

class Square : Shape
{
    public override string Kind => "square";
    public new int Sides => 4;
}

class Tagged : Shape
{
    public new string Kind = "field";
}

static class Program
{
    static void Main()
    {
        var shape = new Shape();
        var square = new Square { Side = 3 };
        Shape seen = square;
        var tagged = new Tagged();
        Console.WriteLine("first"); // @first
        square.Side++;
        Console.WriteLine("second " + shape.Kind + seen.Kind + tagged.Kind); // @second
    }
}
