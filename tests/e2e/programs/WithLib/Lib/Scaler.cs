namespace Lib;

public static class Scaler
{
    public static int Scale(int value, int by)
    { // @open
        int scaled = value * by; // @scaled_value
        return scaled;
    }
}
