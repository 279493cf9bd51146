// What the editor capabilities are tried on: large containers to page
// through, an object to complete members of, a call that never returns, a
// program that outlives the debugger, and one that reads its input.
using System.Collections.Generic;
using System.Threading;

class Basket
{
    public string Owner = "ann";
    public List<string> Items = new List<string> { "tea", "milk" };
    public int Count => Items.Count;
    public decimal Total() => 12.5m;
    public int Forever()
    {
        while (true) Thread.Sleep(10);
    }
}

static class Caps
{
    public static void Panes()
    {
        var big = new Dictionary<string, int>();
        for (int i = 0; i < 10000; i++) big["k" + i] = i;
        var list = new List<int>();
        for (int i = 0; i < 10000; i++) list.Add(i * 3);
        var gappy = new Dictionary<int, string>();
        for (int i = 0; i < 300; i++) gappy[i] = "v" + i;
        for (int i = 0; i < 300; i += 3) gappy.Remove(i);
        var set = new HashSet<int> { 5, 6, 7 };
        var queue = new Queue<int>(new[] { 1, 2, 3, 4 });
        var sorted = new SortedDictionary<string, int> { ["b"] = 2, ["a"] = 1 };
        int[] array = new int[2500];
        for (int i = 0; i < array.Length; i++) array[i] = i;
        var order = new Basket();
        int hex = 255;
        string text = new string('x', 5000) + "end";
        System.Console.WriteLine("panes " + big.Count + list.Count + gappy.Count + set.Count + queue.Count + sorted.Count + array.Length + order.Owner + hex + text.Length); // @panes
        hex = hex + 1; // @panesNext
        System.Console.WriteLine("hex " + hex);
    }

    public static void Linger(string path)
    {
        int round = 0; // @linger
        for (; round < 20; round++)
        {
            System.Console.WriteLine("round " + round);
            Thread.Sleep(50);
        }
        System.IO.File.WriteAllText(path, "finished by itself after " + round + " rounds");
        System.Environment.Exit(7);
    }

    public static void Echo()
    {
        string line = System.Console.ReadLine();
        System.Console.WriteLine("echo: " + line);
        System.IO.File.WriteAllText(System.Environment.GetEnvironmentVariable("ECHO_OUT") ?? "/dev/null", "read " + line);
    }
}
