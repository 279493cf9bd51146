using System;
using System.Collections.Generic;

namespace Shop
{
    enum Color { Red, Green, Blue }

    [Flags]
    enum Perm { None = 0, Read = 1, Write = 2 }

    class Outer
    {
        public class Inner
        {
            public static int Depth = 3;
            public const string Tag = "in";
        }
    }

    class Animal { public string Name = "rex"; }
    class Label { public override string ToString() => "label!"; }
    class Dog : Animal { }

    static class Program
    {
        static int counter = 41;
        const double Rate = 0.25;
        static readonly string Greeting = "hi";
        static Label label = new Label();

        static void Main()
        {
            int? some = 5;
            int? none = null;
            double? dnone = null;
            decimal price = 250.75m;
            decimal tiny = -0.0010m;
            float f = 0.1f;
            double d = 1e300;
            double small = 1e-5;
            double ten = 10.0;
            double nz = -0.0;
            double nan = double.NaN;
            long big = long.MaxValue;
            ulong huge = ulong.MaxValue;
            uint u = 4000000000;
            char ch = 'x';
            string s = "ab\0";
            string word = "hello";
            string nothing = null;
            Color c = Color.Green;
            Perm p = Perm.Read | Perm.Write;
            int[,] m = { { 1, 2, 3 }, { 4, 5, 6 } };
            List<int> list = new List<int>(8) { 7, 8 };
            object boxed = 5;
            Animal pet = new Dog();
            Outer.Inner.Depth++;
            counter++;
            Console.WriteLine("ready");
            GC.KeepAlive(new object[] { some, none, dnone, price, tiny, f, d, small, ten, nz, nan, big, huge, u, ch, s, word, nothing, c, p, m, list, boxed, pet, Rate, Greeting }); // @gc_keepalive
        }
    }
}
