int n = 1; // @n
n += 2;
// saved with a byte-order mark and CR LF line ends
n *= 3; // @n2
n -= 1;
Console.WriteLine(n); // @console_writeline
