// A loop of a hundred rounds whose body builds objects, so that every stop
// has values to inspect.
var seen = new List<string>();
var sizes = new Dictionary<string, int>();
for (int i = 0; i < 100; i++)
{
    string label = "round " + i; // @label_i
    seen.Add(label);
    sizes[label] = label.Length;
}
Console.WriteLine(seen.Count);
