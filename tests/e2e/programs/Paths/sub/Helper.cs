namespace Sub;

static class Helper
{
    public static int Add(int v)
    {
        int r = v + 1; // @sub_r
        return r; // @sub_return
    }
}
