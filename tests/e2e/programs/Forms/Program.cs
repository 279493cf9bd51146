using System;
using System.Collections.Generic;
using System.Linq;
using System.Text;

namespace Forms
{
    public enum Size { Small, Medium, Large }

    public record Item(string Name, int Qty, decimal Price);

    public record Point(int X, int Y);

    public struct Cell
    {
        public int Row;
        public int Col;
        public Cell(int row, int col) { Row = row; Col = col; }
        public override string ToString() => $"R{Row}C{Col}";
    }

    public abstract class Shape
    {
        public abstract double Area { get; }
    }

    public sealed class Square : Shape
    {
        public double Side;
        public override double Area => Side * Side;
    }

    public interface INamed
    {
        string Name { get; }
    }

    public class Box : INamed
    {
        public string Name { get; set; } = "box";
        public int Count;
        public string Label => "label";
        public List<int> Items { get; } = new List<int>();
    }

    static class Program
    {
        static int total = 10;

        // Its call, after the stop, is the program's first use of System.Linq.
        static int Largest(List<int> values) => values.Max();

        static void Main()
        {
            int n = 7;
            int big = int.MaxValue;
            long wide = 3;
            byte small = 250;
            double ratio = 0.5;
            string text = "hello";
            string none = null;
            int? maybe = null;
            int? some = 4;
            object boxed = 42;
            object word = "word";
            Shape shape = new Square { Side = 3 };
            var box = new Box { Count = 2 };
            var item = new Item("tea", 2, 1.5m);
            var origin = new Point(0, 0);
            var p = new Point(3, -1);
            var cell = new Cell(1, 2);
            var size = Size.Medium;
            var list = new List<int> { 5, 1, 4 };
            var words = new List<string> { "pear", "fig", "apple", "kiwi", "date", "fig" };
            var cart = new List<Item> { new("tea", 2, 1.5m), new("cup", 1, 4m), new("pot", 3, 10m), new("mug", 1, 4m) };
            int[] arr = { 10, 20, 30 };
            var tuple = (1, "one");
            Console.WriteLine(n + big + wide + small + ratio + text + none + maybe + some + boxed + word + shape.Area + box.Count + item.Qty + origin.X + p.Y + cell.Row + size + list.Count + arr.Length + tuple.Item1 + total); // @stop
            Console.WriteLine(Largest(list));
            GC.KeepAlive(new object[] { words, cart, n, big, wide, small, ratio, text, none, maybe, some, boxed, word, shape, box, item, origin, p, cell, size, list, arr, tuple });
        }
    }
}
