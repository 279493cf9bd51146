using System;
using System.Collections.Generic;
using System.Linq;
using Bind.Models;

namespace Bind
{
    class Calc
    {
        public int Count;
        public int Bump(int by = 1) { Count += by; return Count; }
        public int Sum(params int[] xs) { int s = 0; foreach (int x in xs) s += x; return s; }
        public string Join(string sep, params object[] parts) => string.Join(sep, parts);
        public int Add(int a, int b = 10) => a + b;
        public string Greet(string name = "you", string greeting = "hello", int times = 1) => times + " " + greeting + " " + name;
        public T Echo<T>(T x) => x;
        public string Pair<A, B>(A a, B b) => a + "+" + b;
        public string Over(int x) => "int";
        public string Over(long x) => "long";
        public string Over(double x) => "double";
        public string Over(object x) => "object";
        public string Over(string x) => "string";
        public string Wide(long x) => "long";
        public string Wide(double x) => "double";
        public string Ref(object x) => "object";
        public string Ref(Animal x) => "animal";
        public string Ref(IShape x) => "shape";
        public string Pick(object a, string b) => "os";
        public string Pick(string a, object b) => "so";
        public string Many(IEnumerable<int> xs) => "enumerable " + xs.Count();
        public string Many(List<int> xs) => "list " + xs.Count;
        public string Maybe(int? x) => x.HasValue ? "has " + x.Value : "none";
        public string Maybe(string s) => "string " + s;
        public string Limit(int count, int? most = null, decimal? price = null) => count + "/" + (most?.ToString() ?? "none") + "/" + (price?.ToString() ?? "none");
        public string Opt(ConsoleColor c = ConsoleColor.Red, char ch = 'x', double d = 1.5, string s = null) => c + " " + ch + " " + d + " " + (s ?? "null");
    }

    static class Program
    {
        static void Main()
        {
            var calc = new Calc();
            var list = new List<int> { 3, 1, 2 };
            var words = new List<string> { "a", "b" };
            int[] arr = { 4, 5 };
            var sq = new Square();
            IStore store = new Store();
            IShape shape = sq;
            Animal pet = new Dog();
            var dog = (Dog)pet;
            var m1 = new Money(1.5m, "EUR");
            var m2 = new Money(2.25m, "EUR");
            var m3 = new Money(1.5m, "EUR");
            var t1 = TimeSpan.FromMinutes(90);
            var t2 = TimeSpan.FromSeconds(30);
            var day = new DateTime(2024, 2, 29, 12, 0, 0);
            decimal price = 9.99m;
            var id1 = new Guid("6f9619ff-8b86-d011-b42d-00cf4fc964ff");
            var id2 = id1;
            long big = 5;
            short small = 2;
            Console.WriteLine(calc.Sum(1, 2) + list.Count + words.Count + arr.Length + sq.Area()); // @stop
            Console.WriteLine(dog.Both());
            GC.KeepAlive(new object[] { store, shape, pet, m1, m2, m3, t1, t2, day, price, id1, id2, big, small });
        }
    }
}
