namespace Lib;

public static class Scaler
{
    public static int Scale(int value, int by)
    {
        int scaled = value * by;
        return scaled;
    }
}
