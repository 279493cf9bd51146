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
        int a = 1; // @a
        int b = Add(a, 2); // @b_add
        var list = new List<int>(); // @list_list
        list.Add(b); // @list_add
        Console.WriteLine(b); // @console_writeline
        for (int i = 0; i < 3; i++) // @for_i
        { // @open
            a += i; // @a_i
        } // @close
        Console.WriteLine(a);
    }

    static int Add(int x, int y)
    { // @open2
        int sum = x + y; // @sum_x
        return sum;
    }

    static async Task AsyncWalk()
    {
        int before = 1; // @before
        await Task.Delay(10); // @await_task
        int after = before + 1; // @after_before
        int other = await Task.Run(() => 40 + after); // @other_await
        for (int k = 0; k < 3; k++) // @for_k
        { // @open3
            await Task.Yield(); // @await_task2
        } // @close2
        Console.WriteLine(other);
    }

    static void Hidden()
    {
        var words = new List<string> { "x", "y" }; // @words_list
        int n = 0; // @n
        foreach (var w in words) // @foreach_w
        { // @open4
            n += w.Length; // @n_w
        } // @close3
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
        { // @open5
            Fail("caught"); // @fail
        }
        catch (InvalidOperationException) // @catch_invalidoperationexception
        { // @open6
            Console.WriteLine("caught it"); // @console_writeline2
        } // @close4
        Fail("unhandled");
    }

    static void Fail(string why)
    {
        throw new InvalidOperationException(why); // @throw_invalidoperationexception
    }
}
