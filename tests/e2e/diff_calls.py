#!/usr/bin/env python3
"""Differential test of calls: random expressions that call string methods
and Math on literals and on the program's variables, LINQ chains with
lambdas over the program's arrays and lists, interpolated strings with
alignment and format specifiers, ?. chains and the integral index types,
overload resolution (conversions, params arrays, optional and named
arguments, inferred type arguments) and user-defined operators of the
framework's structs, evaluated by tavrin at a stop in a C# program and by
that program itself, compared line by line.

Deliberate differences kept out of the generator: strings ordered by
OrderBy are lower-case letters only (the program runs with invariant
globalization, where the default comparer is ordinal; tavrin orders as the
culture's collation does, and the two agree on such strings); sequences are
not printed (only the scalars LINQ's terminal operators give), since the
program would need tavrin's display to print them.

usage: diff_calls.py <tavrin> <work dir>

The program prints each expression's value (as print shows it: strings
quoted and escaped, booleans in lower case, numbers as .NET writes them in
the invariant culture, exceptions as "error: Type: Message") and then
reaches the line where tavrin stops and prints the same expressions. The
seed is fixed, so every run compares the same expressions.
"""
import os
import random
import select
import subprocess
import sys
import time

PROMPT = b"(pellux) "
TIMEOUT = 120.0
COUNT = 560

PROLOGUE = r'''using System;
using System.Collections.Generic;
using System.Globalization;
using System.Linq;

static class Program
{
    static readonly System.Text.StringBuilder Results = new System.Text.StringBuilder();
    static void W(string s) => Results.Append(s).Append('\n');
    static void P(int v) => W(v.ToString(CultureInfo.InvariantCulture));
    static void P(long v) => W(v.ToString(CultureInfo.InvariantCulture));
    static void P(double v) => W(v.ToString(CultureInfo.InvariantCulture));
    static void P(bool v) => W(v ? "true" : "false");
    static void P(decimal v) => W(v.ToString(CultureInfo.InvariantCulture));
    static void P(int? v) { if (v == null) W("null"); else P(v.Value); }
    static void P(char c) => W("'" + c + "'");
    static void P(string v)
    {
        if (v == null) { W("null"); return; }
        var b = new System.Text.StringBuilder("\"");
        foreach (char c in v)
        {
            if (c == '\t') b.Append("\\t");
            else if (c == '\n') b.Append("\\n");
            else if (c == '\\') b.Append("\\\\");
            else if (c == '"') b.Append("\\\"");
            else b.Append(c);
        }
        W(b.Append('"').ToString());
    }
    static void Run(Action a)
    {
        try { a(); }
        catch (Exception e) { W("error: " + e.GetType().FullName + ": " + e.Message.Replace("\n", "\\n")); }
    }

    static void Main()
    {
        int n = 3;
        int k = -7;
        double d = 2.5;
        string s = "Tavrin debugger";
        string t = "  padded  ";
        string none = null;
        int[] xs = { 4, -2, 9, 0, 7, 7, -5, 12 };
        var ys = new List<int> { 3, 8, 1, 8, -6, 2 };
        var ws = new List<string> { "pear", "fig", "apple", "kiwi", "date", "fig" };
        byte b = 1;
        uint u = 2;
        long l = 3;
        short h = 4;
        decimal m = 12.345m;
        var dt = new DateTime(2024, 2, 29, 6, 30, 0);
        var dt2 = new DateTime(2025, 1, 1);
        var span = TimeSpan.FromMinutes(95);
'''

EPILOGUE = r'''        System.IO.File.WriteAllText("expected.txt", Results.ToString());
        Console.WriteLine("--- stop");
        GC.KeepAlive(new object[] { n, k, d, s, t, none, xs, ys, ws, b, u, l, h, m, dt, dt2, span });
    }
}
'''


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def pick(self, items):
        return items[self.r.randrange(len(items))]

    def int_expr(self, depth):
        leaves = ["0", "1", "2", "5", "-4", "n", "k", "17"]
        if depth <= 0 or self.r.random() < 0.3:
            return self.pick(leaves)
        a, b = self.int_expr(depth - 1), self.int_expr(depth - 1)
        return self.pick([
            f"Math.Max({a}, {b})", f"Math.Min({a}, {b})", f"Math.Abs({a})", f"Math.Sign({a})",
            f"Math.Clamp({a}, -3, 9)", f"{self.str_expr(depth - 1)}.Length",
            f"{self.str_expr(depth - 1)}.IndexOf({self.str_lit()})",
            f"string.Compare({self.str_expr(depth - 1)}, {self.str_lit()})",
            f"({a} + {b})",
        ])

    def dbl_expr(self, depth):
        leaves = ["0.5", "2.0", "d", "-1.25", "10.0", "1e-3"]
        if depth <= 0 or self.r.random() < 0.3:
            return self.pick(leaves)
        a, b = self.dbl_expr(depth - 1), self.dbl_expr(depth - 1)
        return self.pick([
            f"Math.Max({a}, {b})", f"Math.Min({a}, {b})", f"Math.Abs({a})", f"Math.Floor({a})",
            f"Math.Ceiling({a})", f"Math.Round({a})", f"Math.Sqrt({a})", f"Math.Pow({a}, 2.0)",
            f"({a} * {b})",
        ])

    def str_lit(self):
        return self.pick(['"a"', '"de"', '"T"', '"bug"', '"x"', '""', '"Tav"'])

    def str_expr(self, depth):
        leaves = ["s", "t", '"hello"', '"Mixed Case"', '"a,b,c"']
        if depth <= 0 or self.r.random() < 0.3:
            return self.pick(leaves)
        x = self.str_expr(depth - 1)
        i = self.pick(["0", "1", "3", "n", "20"])
        return self.pick([
            f"{x}.ToUpper()", f"{x}.ToLower()", f"{x}.Trim()", f"{x}.Substring({i})",
            f"{x}.Substring(1, {i})", f"{x}.Replace({self.str_lit()}, {self.str_lit()})",
            f"{x}.PadLeft(12)", f"{x}.Insert({i}, \"_\")", f"{x}.Remove({i})",
            f"string.Concat({x}, {self.str_lit()})", f"{x}.TrimEnd()",
        ])

    def bool_expr(self, depth):
        x = self.str_expr(depth - 1)
        return self.pick([
            f"{x}.Contains({self.str_lit()})", f"{x}.StartsWith({self.str_lit()})",
            f"{x}.EndsWith({self.str_lit()})", f"string.IsNullOrEmpty({x})",
            f"{x}.Equals({self.str_lit()})",
        ])

    def pred(self, v):
        c = self.pick(["0", "2", "5", "-3", "n", "k", "100"])
        return self.pick([f"{v} > {c}", f"{v} < {c}", f"{v} % 2 == 0", f"{v} != {c}", f"{v} >= {c} && {v} < 10"])

    def int_chain(self):
        src = self.pick(["xs", "ys"])
        for _ in range(self.r.randrange(4)):
            c = self.pick(["1", "2", "3", "n", "-1"])
            src += self.pick([
                f".Where(x => {self.pred('x')})", f".Select(x => x * {c} + 1)", ".OrderBy(x => x)",
                ".OrderByDescending(x => x)", f".Take({self.pick(['0', '2', '5', 'n'])})",
                f".Skip({self.pick(['1', '3', 'n'])})", ".Distinct()", f".Select((x, i) => x - i * {c})",
            ])
        return src

    def linq_expr(self):
        src = self.int_chain()
        return src + self.pick([
            ".Sum()", ".Count()", f".Count(y => {self.pred('y')})", ".Max()", ".Min()", ".First()",
            ".Last()", f".FirstOrDefault(y => {self.pred('y')})", f".Any(y => {self.pred('y')})",
            f".All(y => {self.pred('y')})", f".Contains({self.pick(['7', '8', '0', 'n'])})", ".Average()",
            ".Sum(y => y * 2)", ".ToList().Count", ".ToArray().Length", ".Aggregate((a, c) => a + c)",
            ".ElementAt(1)", f".Single(y => y == {self.pick(['9', '1', '8', '100'])})",
            ".Count(y => ws.Any(w => w.Length == y))",
        ])

    def word_expr(self):
        src = "ws"
        for _ in range(self.r.randrange(3)):
            src += self.pick([".Where(w => w.Length > 3)", ".OrderBy(w => w)", ".OrderByDescending(w => w)",
                              ".Distinct()", ".Select(w => w.ToUpper())", ".OrderBy(w => w.Length).ThenBy(w => w)"])
        return src + self.pick([".First()", ".Last()", ".Count()", ".Max()", ".Min()",
                                ".Sum(w => w.Length)", ".Select(w => w.Length).Max()"])

    def form_expr(self):
        x = self.int_expr(1)
        return self.pick([
            f'$"{{{x},5}}|{{d:F1}}|{{s}}"', f'$"[{{{x},-4}}] {{{{{x}}}}}"', f'$"{{d,8:F3}}{{n:D4}}"',
            f'$"{{{self.str_expr(1)}}}!"', "none?.Length", "s?.Length", "none?.Trim().Length",
            "s?.Trim().ToUpper()", "none?.ToUpper() ?? \"dflt\"", "s[b]", "xs[u]", "xs[l]", "ys[b]",
            f"xs[^{self.pick(['1', '2', '8'])}]", f"s[{self.pick(['0', '2'])}..{self.pick(['5', '^3', '^1'])}]",
            "ys[^1]", f"s[^{self.pick(['1', '4'])}]",
        ])

    def bind_expr(self):
        """Calls whose overload, conversions, params array, defaults, named
        arguments, inferred type arguments or user-defined operators decide
        the value."""
        # Not a short or byte beside an int constant: Math.Max(h, 3) is
        # ambiguous to the compiler (and to tavrin) between (short, short) and (int, int).
        i = self.pick(["n", "k", "b", "h", "2", "(-7)"])
        j = self.pick(["n", "l", "u", "h", "b"] if i in ("2", "(-7)") else ["n", "l", "u", "h", "b", "3"])
        if i in ("b", "h") and j == "3":
            j = "n"
        x = self.pick(["d", "0.5", "(-1.25)", "n", "2.0f"])
        w = self.str_expr(1)
        c = self.pick(["','", "'-'", "' '"])
        mins = self.pick(["n", "k", "90", "1.5"])
        sep = self.pick(['","', '" / "', c])
        seq = self.pick(["xs", "ys", "ws"])
        return self.pick([
            f"Math.Max({i}, {j})", f"Math.Min({i}, {j})", f"Math.Max({x}, {i})", f"Math.Abs({i})",
            f"Math.Round({self.pick(['d', '0.5', '(-1.25)', '2.0f'])}, 1)", f"Math.Round(m, {self.pick(['0', '1', '2'])})", f"Math.Abs(-m)",
            f"Math.Clamp(value: {i}, min: -2, max: 5)", f"Math.Round(d, digits: {self.pick(['0', '1'])})",
            f"string.Join({sep}, {seq})",
            f"string.Join(\"-\", {i}, {w}, {x})", f"string.Join(\"+\", {w})",
            f"string.Join(separator: \":\", values: ws)",
            f"string.Format(\"{{0}}-{{1}}\", {i}, {w})", f"string.Format(\"{{0:F2}}|{{1,4}}\", {x}, {i})",
            f"string.Format(\"{{0}}{{1}}{{2}}{{3}}\", {i}, {w}, {x}, m)", f"string.Concat({i}, {w})",
            f"string.Concat(\"a\", \"b\", \"c\", {w}, \"e\")", f"string.Concat({w}, {c})",
            f"{w}.Substring(startIndex: 1, length: 2)", f"{w}.PadLeft(totalWidth: 9, paddingChar: '*')",
            f"{w}.PadRight(7, '.')", f"{w}.Split({c}).Length", f"{w}.IndexOf({c})", f"{w}.IndexOf({c}, 1)",
            f"{w}.Contains({c})", f"string.Compare({w}, {self.str_lit()}, true)",
            f"{i}.CompareTo({j})", f"{i}.Equals({j})", f"l.Equals({i})", f"d.CompareTo({i})", f"m.CompareTo({i})",
            f"{i}.ToString(\"D3\")", f"{x}.ToString(\"F1\")", f"m.ToString(\"F1\")",
            f"Array.IndexOf(xs, {self.pick(['7', '9', 'n', '100'])})", f"ys.IndexOf({self.pick(['8', '1', '5'])})",
            f"Tuple.Create({i}, {w}).Item2", f"Tuple.Create({x}, {i}).Item1",
            f"(span + TimeSpan.FromMinutes({mins})).TotalMinutes", f"(span - TimeSpan.FromSeconds({i})).TotalSeconds",
            f"span > TimeSpan.FromMinutes({mins})", f"span <= TimeSpan.FromHours(1.5)", "(-span).TotalHours",
            f"(span * {self.pick(['2', '0.5', 'n'])}).TotalMinutes", "span / TimeSpan.FromMinutes(5)",
            f"(dt + TimeSpan.FromDays({i})).Day", f"(dt2 - dt).TotalDays", f"dt < dt2", f"dt == dt2",
            f"dt.AddMonths({i}).Month", f"dt != DateTime.MinValue", f"(dt2 - TimeSpan.FromHours({mins})).Hour",
            f"decimal.Add(m, {i})", f"decimal.Round(m, 1)", f"m * {i} + 1",
        ])

    def expr(self, i):
        depth = 1 + i % 3
        if i >= 400:
            return self.bind_expr()
        if i >= 300:
            return [self.linq_expr, self.linq_expr, self.word_expr, self.form_expr][i % 4]()
        return [self.int_expr, self.dbl_expr, self.str_expr, self.bool_expr][i % 4](depth)


def build(work, exprs):
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "DiffCalls.csproj"), "w") as f:
        f.write('<Project Sdk="Microsoft.NET.Sdk">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n'
                '    <TargetFramework>net10.0</TargetFramework>\n    <Nullable>disable</Nullable>\n'
                '    <Optimize>false</Optimize>\n    <DebugType>portable</DebugType>\n'
                '    <InvariantGlobalization>true</InvariantGlobalization>\n  </PropertyGroup>\n</Project>\n')
    text = PROLOGUE + "".join(f"        Run(() => P({e}));\n" for e in exprs) + EPILOGUE
    with open(os.path.join(work, "Program.cs"), "w") as f:
        f.write(text)
    stop_line = text.count("\n", 0, text.index('Console.WriteLine("--- stop")')) + 1
    r = subprocess.run(["dotnet", "build", os.path.join(work, "DiffCalls.csproj"), "-nologo", "-v", "q",
                        "-clp:NoSummary", "-o", os.path.join(work, "out")],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("build failed:\n" + r.stdout + r.stderr)
    return os.path.join(work, "out", "DiffCalls.dll"), stop_line


class Session:
    def __init__(self, argv, cwd):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, cwd=cwd)
        self.buf = b""

    def prompt(self):
        deadline = time.monotonic() + TIMEOUT
        while PROMPT not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                self.proc.kill()
                sys.exit("no prompt within %gs:\n%s" % (TIMEOUT, self.buf[-2000:].decode("utf-8", "replace")))
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    sys.exit("tavrin ended:\n" + self.buf[-2000:].decode("utf-8", "replace"))
                self.buf += chunk
        text, _, self.buf = self.buf.partition(PROMPT)
        return text.decode("utf-8", "replace")

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self.prompt()


def main():
    tavrin, work = sys.argv[1], sys.argv[2]
    gen = Gen(20261221)
    exprs = [gen.expr(i) for i in range(COUNT)]
    dll, stop_line = build(work, exprs)
    failures = compare(tavrin, work, dll, stop_line, exprs)
    if failures:
        sys.exit(f"{failures} of {COUNT} expressions differ")
    print(f"ok: {COUNT} expressions agree")


def compare(tavrin, work, dll, stop_line, exprs):
    """Stops the built program at stop_line, prints each expression with
    tavrin and compares it with the program's own line; the count that
    differ (the first 20 are shown)."""
    s = Session([tavrin, "--break", f"Program.cs:{stop_line}", "--", "dotnet", dll], work)
    banner = s.prompt()
    if f"Program.cs:{stop_line}" not in banner:
        sys.exit("no stop:\n" + banner)
    with open(os.path.join(work, "expected.txt"), encoding="utf-8") as f:
        expected = f.read().split("\n")[:-1]
    if len(expected) != len(exprs):
        sys.exit(f"the program printed {len(expected)} results, not {len(exprs)}:\n{banner[:3000]}")
    failures = 0
    for e, want in zip(exprs, expected):
        got = s.command("print " + e).rstrip("\n")
        if got != want:
            failures += 1
            if failures <= 20:
                print(f"expression: {e}\n  tavrin: {got}\n  C#:     {want}")
    s.proc.stdin.close()
    s.proc.wait(timeout=TIMEOUT)
    return failures

if __name__ == "__main__":
    main()
