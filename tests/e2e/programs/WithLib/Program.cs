using System.Runtime.CompilerServices;

// The library is loaded only when UseLibrary is compiled, after the first stop.
int start = 6; // @start
int result = UseLibrary(start); // @result_uselibrary
Keeper.Value = result;

[MethodImpl(MethodImplOptions.NoInlining)]
static int UseLibrary(int value)
{
    return Lib.Scaler.Scale(value, 7); // @return_lib
}

static class Keeper
{
    public static int Value;
}
