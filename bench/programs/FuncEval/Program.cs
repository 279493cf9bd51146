using System;

class Order
{
    public double Price = 2.5;
    public int Quantity = 4;
    public double Total
    {
        get
        {
            double sum = 0;
            for (int i = 0; i < Quantity; i++) sum += Price;
            return sum;
        }
    }
}

class Money
{
    public int Cents;
    public string Currency = "EUR";
    public override string ToString() => (Cents / 100) + "." + (Cents % 100).ToString("00") + " " + Currency;
}

static class Program
{
    static void Main()
    {
        var order = new Order();
        var m0 = new Money { Cents = 100 };
        var m1 = new Money { Cents = 101 };
        var m2 = new Money { Cents = 102 };
        var m3 = new Money { Cents = 103 };
        var m4 = new Money { Cents = 104 };
        var m5 = new Money { Cents = 105 };
        var m6 = new Money { Cents = 106 };
        var m7 = new Money { Cents = 107 };
        var m8 = new Money { Cents = 108 };
        var m9 = new Money { Cents = 109 };
        Console.WriteLine("ready"); // bench: stop
        GC.KeepAlive(new object[] { order, m0, m1, m2, m3, m4, m5, m6, m7, m8, m9 });
    }
}
