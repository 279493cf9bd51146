// A stop in an instance method of a generic class: its properties and
// statics unqualified, its type parameters, delegates called as methods.
using System;
using System.Collections.Generic;
using System.Linq;

namespace Store
{
    class Repo<T> where T : class
    {
        private readonly List<T> _items = new List<T>();
        public static int Created;
        public int Count => _items.Count;
        public static string Kind => "repo";
        public Func<T, bool> Filter { get; set; } = _ => true;

        public void Add(T item, Func<int, int> twice)
        {
            _items.Add(item);
            Created++;
            object[] mixed = { item, 3, "three", null };
            Console.WriteLine(mixed.Length + twice(1)); // @stop
        }
    }

    static class Program
    {
        static void Main()
        {
            var repo = new Repo<string>();
            repo.Add("alpha", x => x * 2);
            repo.Add("beta", x => x * 2);
        }
    }
}
