using System.Collections.Generic;
using System.Threading.Tasks;

class Program
{
    static async Task Main(string[] args)
    {
        string mode = args.Length > 0 ? args[0] : "walk";
        if (mode == "walk") Walk();
        else if (mode == "async") await AsyncWalk();
        else if (mode == "hidden") Hidden();
        else if (mode == "throw") Throwing();
        Console.WriteLine("done");
    }

    static void Walk()
    {
        int a = 1;
        int b = Add(a, 2);
        var list = new List<int>();
        list.Add(b);
        Console.WriteLine(b);
        for (int i = 0; i < 3; i++)
        {
            a += i;
        }
        Console.WriteLine(a);
    }

    static int Add(int x, int y)
    {
        int sum = x + y;
        return sum;
    }

    static async Task AsyncWalk()
    {
        int before = 1;
        await Task.Delay(10);
        int after = before + 1;
        int other = await Task.Run(() => 40 + after);
        for (int k = 0; k < 3; k++)
        {
            await Task.Yield();
        }
        Console.WriteLine(other);
    }

    static void Hidden()
    {
        var words = new List<string> { "x", "y" };
        int n = 0;
        foreach (var w in words)
        {
            n += w.Length;
        }
        using (var r = new System.IO.StringReader("abc"))
        {
            n += r.Read();
        }
        switch (words[0])
        {
            case "x": n += 1; break;
            case "y": n += 2; break;
            default: n += 3; break;
        }
        Console.WriteLine(n);
    }

    static void Throwing()
    {
        try
        {
            Fail("caught");
        }
        catch (InvalidOperationException)
        {
            Console.WriteLine("caught it");
        }
        Fail("unhandled");
    }

    static void Fail(string why)
    {
        throw new InvalidOperationException(why);
    }
}
