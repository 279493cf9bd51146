// A method called in a loop, so that its breakpoints hit several times.
int total = 0;
for (int round = 1; round <= 4; round++)
{
    total += Step(round);
}
Keeper.Value = total;

static int Step(int round)
{
    int value = round * 10;
    return value;
}

static class Keeper
{
    public static int Value;
}
