// A hot loop: one breakpoint on its body is hit once per round.
int rounds = args.Length > 0 ? int.Parse(args[0]) : 10000;
long sum = 0;
for (int i = 0; i < rounds; i++)
{
    sum += i;
}
Console.WriteLine($"sum = {sum}");
