// Text of the target that holds control characters: this file, a thread name, a string.
var t = new Thread(() =>
{
    // a comment with a terminal command: ]2;retitled and a CSI 2J
    string s = "\u001b]2;value\u0007";
    Console.WriteLine(s.Length);
});
t.Name = "worker\u001b[31m";
t.Start();
t.Join();
