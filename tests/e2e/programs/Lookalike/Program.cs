// Types with the names of framework collections but fields of their own:
// the debugger must show them by their fields, never guess their elements.
var queue = new System.Collections.Generic.Queue<int>();
var stack = new System.Collections.Generic.Stack<string>();
var dict = new System.Collections.Generic.Dictionary<string, int>();
var set = new System.Collections.Generic.HashSet<int>();
var real = new System.Collections.Generic.List<int> { 1, 2 };
Console.WriteLine(queue._size + stack._size + dict._count + set._count + real.Count); // @console_writeline

namespace System.Collections.Generic
{
    // Its array is a string: not a queue's storage.
    class Queue<T>
    {
        public string _array = "not an array";
        public int _head = 0;
        public int _size = 5;
    }

    // A count far beyond its storage.
    class Stack<T>
    {
        public T[] _array = new T[2];
        public int _size = 1000;
    }

    // More free entries than entries.
    class Dictionary<TKey, TValue>
    {
        public int[] _entries = new int[3];
        public int _count = 2;
        public int _freeCount = 7;
    }

    // Entries without the fields of a set's entries.
    class HashSet<T>
    {
        public string[] _entries = { "x", "y" };
        public int _count = 2;
        public int _freeCount = 0;
    }
}
