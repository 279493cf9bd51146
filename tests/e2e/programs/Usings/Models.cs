namespace Shop.Models
{
    public enum Color { Red, Green, Blue }

    public record Item(string Name, int Qty, decimal Price)
    {
        public decimal Total => Qty * Price;
    }

    public interface IGreeter
    {
        string Hi();
        string Wave() => "wave from " + Name;
        string Name { get; }
    }

    public class Greeter : IGreeter
    {
        public string Name => "g";
        string IGreeter.Hi() => "hi from " + Name;
    }
}

namespace Shop.Text
{
    public static class TextExt
    {
        public static string Shout(this string s) => s.ToUpper() + "!";
        public static int Twice(this int n) => n * 2;
        // string's own Trim() applies and hides this one; its PadLeft(int) does not apply to a string.
        public static string Trim(this string s) => "not called";
        public static string PadLeft(this string s, string pad) => pad + s;
        public static int Pairs<K, V>(this System.Collections.Generic.IEnumerable<System.Collections.Generic.KeyValuePair<K, V>> e)
        {
            int n = 0;
            foreach (var pair in e) n++;
            return n;
        }
    }

    public static class Limits
    {
        public const int Most = 99;
        public static int Least = 1;
        public static int Clamp(int v) => v < Least ? Least : v > Most ? Most : v;
    }
}
