using System;

namespace Bind.Models
{
    public interface IShape
    {
        string Name { get; }
        double Area();
        string Describe() => Name + " of area " + Area();
        string Label => "[" + Name + "]";
    }

    public interface IPrinter
    {
        string Print();
    }

    public interface IStore
    {
        string this[string key] { get; }
        bool ContainsKey(string key);
        int Size { get; }
    }

    public class Store : IStore
    {
        private readonly System.Collections.Generic.Dictionary<string, string> items = new() { ["tea"] = "green" };
        string IStore.this[string key] => items.TryGetValue(key, out var v) ? v : "none";
        bool IStore.ContainsKey(string key) => items.ContainsKey(key);
        int IStore.Size => items.Count;
    }

    public class Square : IShape, IPrinter
    {
        public double Side = 2;
        public string Name => "square";
        public double Area() => Side * Side;
        string IPrinter.Print() => "printed " + Name;
    }

    public record Money(decimal Amount, string Currency)
    {
        public static Money operator +(Money a, Money b) => new Money(a.Amount + b.Amount, a.Currency);
        public static Money operator -(Money a) => new Money(-a.Amount, a.Currency);
        public static bool operator >(Money a, Money b) => a.Amount > b.Amount;
        public static bool operator <(Money a, Money b) => a.Amount < b.Amount;
        public static explicit operator decimal(Money m) => m.Amount;
        public static implicit operator Money(decimal d) => new Money(d, "EUR");
        public static string Describe(Money m) => m.Currency + " " + m.Amount;
        public static string Show(object o) => "object";
        public static string Show(Money m) => "money " + m.Amount;
    }

    public class Animal
    {
        public virtual string Sound() => "...";
        public string Kind() => "animal";
    }

    public class Dog : Animal
    {
        public override string Sound() => "woof";
        public new string Kind() => "dog";
        public string Both() => Sound() + "/" + base.Sound(); // @dog_both
    }
}
