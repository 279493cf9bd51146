// Code the compiler turns into generated methods: async state machines in
// plain, nested and generic types, an iterator, lambdas with and without a
// closure, local functions, an async lambda and an async local function.
using System.Collections.Generic;
using System.Threading.Tasks;

namespace Shapes
{
    class Program
    {
        static async Task Main()
        {
            int seed = 3; // @seed
            Func<int, int> square = x =>
            {
                return x * x; // @return_x
            };
            int a = square(seed);
            Func<int> captured = () =>
            {
                return a + seed; // @return_a
            };
            int b = captured();
            int c = Bump(b);
            int d = await new Gate.After(Calc.TwiceAsync(c));
            int e = await new Box<int>(d).GetAsync();
            int f = await Outer.Inner.RunAsync(e);
            Func<int, Task<int>> later = async n =>
            {
                await Gate.Awaited;
                return n + 1; // @return_n
            };
            int g = await new Gate.After(later(f));
            int h = await LaterAsync(g);
            foreach (int item in Outer.Inner.Items(h))
            {
                Console.WriteLine(item);
            }

            static int Bump(int v)
            {
                return v + 1; // @return_v
            }

            static async Task<int> LaterAsync(int v)
            {
                await Task.Yield();
                return v * 2; // @return_v2
            }
        }
    }

    static class Calc
    {
        public static async Task<int> TwiceAsync(int v)
        {
            await Gate.Awaited;
            return v * 2; // @return_v3
        }
    }

    class Box<T>
    {
        readonly T held;

        public Box(T held)
        {
            this.held = held;
        }

        public async Task<T> GetAsync()
        {
            await Task.Yield();
            return held; // @return_held
        }
    }

    static class Outer
    {
        public static class Inner
        {
            public static async Task<int> RunAsync(int v)
            {
                await Task.Delay(1);
                return v + 10; // @return_v4
            }

            public static IEnumerable<int> Items(int last)
            {
                yield return last; // @yield_return
            }
        }
    }

    // A method awaited through After goes on only once its caller's
    // continuation is in place, so a stop in it always finds the caller
    // awaiting it, however late the caller's thread runs.
    static class Gate
    {
        static TaskCompletionSource s_awaited = new(TaskCreationOptions.RunContinuationsAsynchronously);

        public static Task Awaited => s_awaited.Task;

        public readonly struct After(Task<int> task) : System.Runtime.CompilerServices.INotifyCompletion
        {
            public After GetAwaiter() => this;
            public bool IsCompleted => false;
            public void OnCompleted(Action resume)
            {
                task.GetAwaiter().OnCompleted(resume);
                TaskCompletionSource gate = s_awaited;
                s_awaited = new(TaskCreationOptions.RunContinuationsAsynchronously);
                gate.SetResult();
            }
            public int GetResult() => task.Result;
        }
    }
}
