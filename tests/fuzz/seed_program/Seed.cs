// A small program whose assembly and symbols seed the metadata fuzz targets:
// nested and generic types, fields, an async method, a closure, an iterator
// and locals in nested scopes.
using System;
using System.Collections.Generic;
using System.Threading.Tasks;

namespace Seeds
{
    class Outer
    {
        public class Inner<T> { public T Value; public int Count { get; set; } }

        static IEnumerable<int> Evens(int limit)
        {
            for (int i = 0; i < limit; i += 2) yield return i;
        }

        static async Task<int> SumAsync(int n)
        {
            int total = 0;
            for (int i = 0; i < n; i++)
            {
                await Task.Yield();
                total += i;
            }
            return total;
        }

        static int Main()
        {
            var inner = new Inner<string> { Value = "seed", Count = 3 };
            int offset = 7;
            Func<int, int> add = x => x + offset;
            int sum = 0;
            foreach (int e in Evens(10))
            {
                int doubled = add(e) * 2;
                sum += doubled;
            }
            Console.WriteLine($"{inner.Value} {sum} {SumAsync(4).Result}");
            return 0;
        }
    }
}
