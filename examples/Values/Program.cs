using System;
using System.Collections.Generic;
using System.Linq;

namespace Values
{
    enum Color { Red, Green, Blue }

    [Flags]
    enum Access { Read = 1, Write = 2, Exec = 4 }

    class Empty { }

    struct Point { public int X; public int Y; }

    record Person(string Name, int Age);

    class Pair<TFirst, TSecond>
    {
        public TFirst First;
        public TSecond Second;
    }

    class Outer<T>
    {
        public class Inner { public T Value; }
    }

    class Node
    {
        public int Id;
        public Node Next;
    }

    class Wide
    {
        public int F1 = 1, F2 = 2, F3 = 3, F4 = 4, F5 = 5, F6 = 6, F7 = 7;
        public int F8 = 8, F9 = 9, F10 = 10, F11 = 11, F12 = 12, F13 = 13;
    }

    static class Program
    {
        static int Negate(int x) => -x;

        static void Main(string[] args)
        {
            string mode = args.Length > 0 ? args[0] : "values";
            if (mode == "throw") Exceptions.NoElements(); // @if_mode
            if (mode == "nomsg") Exceptions.NoMessage(); // @if_mode2
            if (mode == "custom") Exceptions.Custom(); // @if_mode3
            Primitives();
            Texts();
            Collections();
            Objects();
            Small();
        }

        static void Primitives()
        {
            bool yes = true, no = false;
            char letter = 'x', quote = '\'', newline = '\n', control = '\u0001';
            sbyte sbyteMin = sbyte.MinValue;
            byte byteMax = byte.MaxValue;
            short shortMin = short.MinValue;
            ushort ushortMax = ushort.MaxValue;
            int intMin = int.MinValue, intMax = int.MaxValue;
            uint uintMax = uint.MaxValue;
            long longMin = long.MinValue, longMax = long.MaxValue;
            ulong ulongMax = ulong.MaxValue;
            nint nativeInt = -5;
            nuint nativeUint = 7;
            float tenth = 0.1f;
            double sum = 0.1 + 0.2;
            double nan = double.NaN, posInf = double.PositiveInfinity, negInf = double.NegativeInfinity;
            double negZero = -0.0;
            float floatNegInf = float.NegativeInfinity;
            Console.WriteLine("primitives ready"); // @console_writeline
        }

        static void Texts()
        {
            string tab = "a\tb";
            string quoted = "say \"hi\"";
            string backslash = @"C:\temp";
            string emoji = "smile \U0001F600";
            string lone = "\ud800x";
            string empty = "";
            string s200 = new string('x', 200);
            string s201 = new string('y', 201);
            string s5000 = new string('z', 5000);
            string nullString = null;
            Console.WriteLine("texts ready"); // @console_writeline2
        }

        static void Collections()
        {
            int[] emptyArray = new int[0];
            int[] three = { 1, 2, 3 };
            int[] twenty = Enumerable.Range(1, 20).ToArray();
            int[][] jagged = { new[] { 1, 2 }, new int[0] };
            int[,] grid = { { 1, 2, 3 }, { 4, 5, 6 } };
            double[,,] cube = new double[2, 2, 2];
            string[] names = { "a", null, "c" };
            var intsNone = new List<int>();
            var intsThree = new List<int> { 1, 2, 3 };
            var intsTwenty = Enumerable.Range(1, 20).ToList();
            var stringsNone = new List<string>();
            var stringsThree = new List<string> { "one", "two", "three" };
            var stringsTwenty = Enumerable.Range(1, 20).Select(i => "s" + i).ToList();
            var selfList = new List<object>();
            selfList.Add(selfList);
            var selfArray = new object[1];
            selfArray[0] = selfArray;
            int[] nullArray = null;
            List<int> nullList = null;
            Console.WriteLine("collections ready"); // @console_writeline3
        }

        static void Objects()
        {
            var leaf = new Node { Id = 2 };
            var middle = new Node { Id = 1, Next = leaf };
            var root = new Node { Id = 0, Next = middle };
            var wide = new Wide();
            var empty = new Empty();
            var point = new Point { X = 3, Y = -4 };
            var person = new Person("Ada", 36);
            var pair = new Pair<string, List<int>> { First = "key", Second = new List<int> { 1, 2, 3 } };
            var inner = new Outer<int>.Inner { Value = 5 };
            Color color = Color.Green;
            Access both = Access.Read | Access.Write;
            Access unnamed = (Access)8;
            Access zero = 0;
            int? some = 5;
            int? none = null;
            object boxedInt = 42, boxedDouble = 2.5, boxedChar = 'c', boxedBool = true;
            Func<int, int> square = x => x * x;
            Func<int, int> negate = Negate;
            Action nothing = () => { };
            object nullObject = null;
            Node nullNode = null;
            Func<int, int> nullFunc = null;
            Console.WriteLine("objects ready"); // @console_writeline4
        }

        static void Small()
        {
            var root = new Node { Id = 0, Next = new Node { Id = 1 } };
            var point = new Point { X = 1, Y = 2 };
            int[] three = { 7, 8, 9 };
            string word = "hi";
            Console.WriteLine("small ready"); // @console_writeline5
        }
    }
}

namespace Values.Errors
{
    class ParseFailedException : Exception
    {
        public ParseFailedException(string message) : base(message) { }
    }
}

namespace Values
{
    static class Exceptions
    {
        public static void NoElements()
        {
            var empty = new List<int>();
            Console.WriteLine(empty.First()); // @console_writeline6
        }

        public static void NoMessage()
        {
            throw new ApplicationException(null); // @throw_applicationexception
        }

        public static void Custom()
        {
            throw new Values.Errors.ParseFailedException("bad token at 3"); // @throw_values
        }
    }
}
