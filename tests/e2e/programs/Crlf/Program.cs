int n = 1;
n += 2;
// saved with a byte-order mark and CR LF line ends
n *= 3;
n -= 1;
Console.WriteLine(n);
