namespace Other;

static class Helper
{
    public static int Add(int v)
    {
        int r = v + 2; // @other_r
        return r; // @other_return
    }
}
