using System;
using System.Collections.Generic;
using System.Linq;
using Shop.Text;
using static Shop.Text.Limits;
using M = Shop.Models;
using Paint = Shop.Models.Color;

namespace Shop
{
    class Calc
    {
        public int Sum(params int[] xs) { int s = 0; foreach (int x in xs) s += x; return s; }
        public int Add(int a, int b = 10) => a + b;
        public T Echo<T>(T x) => x;
        public string Join(string sep, params object[] parts) => string.Join(sep, parts);
    }

    static class Program
    {
        static int counter = 7;

        static int Add(int a, int b) => a + b;

        static IEnumerable<int> Forever()
        {
            int i = 0;
            while (true) yield return i++;
        }

        static IEnumerable<int> Three()
        {
            yield return 3;
            yield return 1;
            yield return 2;
        }

        static void Main()
        {
            var list = new List<int> { 5, 1, 4, 2, 3 };
            int[] arr = { 10, 20, 30 };
            int[,] grid = new int[2, 3];
            var words = new List<string> { "pear", "Apple", "fig", "apple", "Banana" };
            var cart = new List<M.Item> { new("tea", 2, 1.5m), new("cup", 1, 4m), new("pot", 3, 10m) };
            var empty = new List<int>();
            var set = new HashSet<string> { "x", "y" };
            var ages = new Dictionary<string, int> { ["ada"] = 36 };
            string text = "hello";
            string none = null;
            int? maybe = null;
            int? some = 4;
            var calc = new Calc();
            var g = new M.Greeter();
            M.IGreeter ig = g;
            var color = Paint.Green;
            IEnumerable<int> lazy = Three();
            IEnumerable<int> forever = Forever();
            byte b = 1;
            uint u = 2;
            long l = 0;
            Console.WriteLine(list.Count + arr.Length + grid.Length + words.Count + cart.Count + empty.Count + set.Count + ages.Count + counter); // @stop
            GC.KeepAlive(new object[] { text, none, maybe, some, calc, g, ig, color, lazy, forever, b, u, l });
        }
    }
}
