// Values far larger than anything shown: a million-element array, a string
// of ten million characters, a list of a million numbers, a list of a
// hundred thousand strings and an array of a million objects.
var million = new int[1_000_000];
for (int i = 0; i < million.Length; i++) million[i] = i * 3;
string tenMillion = string.Create(10_000_000, 0, (span, _) =>
{
    for (int i = 0; i < span.Length; i++) span[i] = (char)('a' + i % 26);
});
var numbers = new List<int>(million);
var words = new List<string>();
for (int i = 0; i < 100_000; i++) words.Add("w" + i);
var points = new Point[1_000_000];
for (int i = 0; i < points.Length; i++) points[i] = new Point(i, -i);
Console.WriteLine(million.Length + tenMillion.Length + numbers.Count + words.Count + points.Length); // @console_writeline

record Point(int X, int Y);
