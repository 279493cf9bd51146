namespace Sub;

static class Helper
{
    public static int Add(int v)
    {
        int r = v + 1;
        return r;
    }
}
