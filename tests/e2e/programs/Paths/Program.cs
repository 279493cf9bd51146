// Two source files named Helper.cs in different folders, one method each.
int total = Sub.Helper.Add(1);
total += Other.Helper.Add(2);
Console.WriteLine(total); // @console_writeline
