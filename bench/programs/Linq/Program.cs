using System;
using System.Collections.Generic;
using static Shop.Limits;

namespace Shop
{
    public static class Limits
    {
        public static int Clamp(int v) => v < 0 ? 0 : v > 99 ? 99 : v;
    }

    public record Item(string Name, int Qty, decimal Price)
    {
        public decimal Total { get; } = Qty * Price;
    }

    static class Program
    {
        static void Main()
        {
            var cart = new List<Item>();
            for (int k = 0; k < 10000; k++) cart.Add(new Item("i" + k, k % 3, 1.5m));
            var first = cart[1];
            Console.WriteLine(Clamp(cart.Count) + first.Qty); // bench: stop
        }
    }
}
