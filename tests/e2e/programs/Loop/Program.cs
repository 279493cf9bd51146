// A method called in a loop, so that its breakpoints hit several times.
// (Comments first: a stop on the first statement lists lines above it.)

int total = 0; // @total
for (int round = 1; round <= 4; round++)
{
    total += Step(round); // @total_step
}
Keeper.Value = total; // @keeper_value

static int Step(int round)
{ // @open
    int value = round * 10; // @value_round
    return value; // @return_value
}

static class Keeper
{
    public static int Value;
}
