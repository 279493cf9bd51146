#!/usr/bin/env python3
"""Differential test of expression forms: random `is` patterns (constants,
relational, and/or/not, types with designations, property patterns),
switch expressions (with guards and arms of mixed numeric types), typeof,
nameof, default, sizeof, checked/unchecked arithmetic and `new` (lists,
arrays, StringBuilder, DateTime), evaluated by tavrin at a stop in a C#
program and by the program itself, compared line by line. The harness
(building the program, driving tavrin) is diff_calls.py's.

Deliberate differences kept out of the generator: constant expressions
that overflow (the compiler refuses them; tavrin refuses them only inside
checked), switch expressions without a matching arm (the runtime's message
has two lines, tavrin's reply one), and patterns C# refuses at compile time.

usage: diff_forms.py <tavrin> <work dir>
"""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import diff_calls  # noqa: E402

COUNT = 300

PROLOGUE = diff_calls.PROLOGUE.replace("static class Program", '''enum Size { Small, Medium, Large }

static class Program''').replace('''        long l = 3;
''', '''        long l = 3;
        int big = int.MaxValue;
        object o = 42;
        object w = "word";
        Size z = Size.Medium;
''')
EPILOGUE = diff_calls.EPILOGUE.replace("b, u, l });", "b, u, l, big, o, w, z });")


class Gen(diff_calls.Gen):
    def const(self):
        return self.pick(["0", "1", "3", "-7", "5", "9", "12"])

    def pattern(self, depth):
        if depth <= 0 or self.r.random() < 0.4:
            return self.pick([self.const(), f"> {self.const()}", f"< {self.const()}", f">= {self.const()}",
                              f"<= {self.const()}", f"not {self.const()}"])
        a, b = self.pattern(depth - 1), self.pattern(depth - 1)
        return self.pick([f"{a} and {b}", f"{a} or {b}", f"not ({a})", f"({a}) and not ({b})"])

    def subject(self):
        return self.pick(["n", "k", "xs[0]", "ys[2]", "xs.Length", "s.Length", "(n + k)"])

    def is_expr(self):
        x = self.subject()
        return self.pick([
            f"{x} is {self.pattern(2)}",
            f"o is int v && v {self.pick(['>', '<', '=='])} {self.const()}",
            f"o is {self.pick(['int', 'string', 'long', 'object'])}",
            f"w is string t2 && t2.Length == {self.pick(['4', '5'])}",
            f"w is string {{ Length: {self.pattern(1)} }}",
            f"s is {{ Length: {self.pattern(1)} }}",
            f"none is null", f"none is not null", f"s is not null and {{ Length: > 3 }}",
            f"z is Size.{self.pick(['Small', 'Medium', 'Large'])} or Size.Small",
            "o is " + self.pick(['42', '41', '42L', '"42"']),
            f"s is \"{self.pick(['Tavrin debugger', 'x'])}\"",
        ])

    def switch_expr(self):
        x = self.subject()
        arms = [f"{self.pattern(1)} => {self.pick(['1', '2', '3', '0.5', '-4'])}" for _ in range(self.r.randrange(1, 4))]
        guard = f"var q when q > {self.const()} => 10"
        if self.r.random() < 0.5:
            arms.append(guard)
        arms.append("_ => 99")
        text = self.pick([
            f"{x} switch {{ {', '.join(arms)} }}",
            f"o switch {{ string t3 => t3.Length, int v when v > {self.const()} => v, int v => -v, _ => 0 }}",
            f"z switch {{ Size.Small => \"s\", Size.Medium => \"m\", _ => \"l\" }}",
            f"s.Length switch {{ > 10 => s.ToUpper(), _ => s }}",
        ])
        return text

    def type_expr(self):
        t = self.pick(["int", "string", "double", "List<int>", "Size", "object", "Dictionary<string, int>",
                       "decimal", "char", "bool", "System.Text.StringBuilder", "DateTime"])
        prim = self.pick(["int", "long", "byte", "char", "double", "float", "decimal", "short", "bool", "Size"])
        return self.pick([
            f"typeof({t}).Name", f"typeof({t}).Namespace", f"typeof({t}).IsValueType", f"nameof({self.pick(['n', 's', 'xs', 'ys.Count', 's.Length', 'Math'])})",
            f"sizeof({prim})", f"default({self.pick(['int', 'string', 'double', 'bool', 'long', 'decimal'])})",
        ])

    def checked_expr(self):
        a = self.pick(["big", "n", "k", "-big", "xs[7]"])
        b = self.pick(["1", "n", "k", "2", "big"])
        op = self.pick(["+", "-", "*"])
        inner = f"{a} {op} {b}"
        return self.pick([f"checked({inner})", f"unchecked({inner})", f"checked((byte)({a} + {b}))",
                          f"unchecked((short)({a} * {b}))", f"checked((uint)({a} - {b}))", f"checked((int)(d * {b}))"])

    def new_expr(self):
        items = ", ".join(self.pick(["1", "n", "k", "xs[1]", "5"]) for _ in range(self.r.randrange(0, 4)))
        return self.pick([
            f"new List<int> {{ {items} }}.Count", f"new[] {{ {items or '0'} }}.Length", f"new int[{self.pick(['0', '3', 'n'])}].Length",
            f"new int[] {{ {items} }}.Length", "new System.Text.StringBuilder(s).Append(" + self.pick(['n', 'd', '"!"']) + ").ToString()",
            f"new DateTime(2024, {self.pick(['1', '2', '12'])}, {self.pick(['1', '15', '28'])}).DayOfYear",
            f"new List<string> {{ s, \"a\" }}.IndexOf(\"a\")", f"new string('x', {self.pick(['0', '3', 'n'])})",
            f"new Dictionary<string, int> {{ [\"a\"] = n, [\"b\"] = k }}.Count",
        ])

    def expr(self, i):
        return [self.is_expr, self.switch_expr, self.type_expr, self.checked_expr, self.new_expr][i % 5]()


def build(work, exprs):
    """Builds the program; expressions the compiler refuses (a pattern that
    can never match, an arm already handled) are left out and the rest
    built again. Returns the dll, the stop line and the expressions kept."""
    import re
    import subprocess
    for _ in range(4):
        os.makedirs(work, exist_ok=True)
        with open(os.path.join(work, "DiffCalls.csproj"), "w") as f:
            f.write('<Project Sdk="Microsoft.NET.Sdk">\n  <PropertyGroup>\n    <OutputType>Exe</OutputType>\n'
                    '    <TargetFramework>net10.0</TargetFramework>\n    <Nullable>disable</Nullable>\n'
                    '    <Optimize>false</Optimize>\n    <DebugType>portable</DebugType>\n'
                    '    <InvariantGlobalization>true</InvariantGlobalization>\n  </PropertyGroup>\n</Project>\n')
        head = PROLOGUE.count("\n")
        text = PROLOGUE + "".join(f"        Run(() => P({e}));\n" for e in exprs) + EPILOGUE
        with open(os.path.join(work, "Program.cs"), "w") as f:
            f.write(text)
        r = subprocess.run(["dotnet", "build", os.path.join(work, "DiffCalls.csproj"), "-nologo", "-v", "q",
                            "-clp:NoSummary", "-o", os.path.join(work, "out")],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if r.returncode == 0:
            stop_line = text.count("\n", 0, text.index('Console.WriteLine("--- stop")')) + 1
            return os.path.join(work, "out", "DiffCalls.dll"), stop_line, exprs
        bad = {int(m) - head - 1 for m in re.findall(r"Program\.cs\((\d+),\d+\): error", r.stdout + r.stderr)}
        if not bad or any(b < 0 or b >= len(exprs) for b in bad):
            sys.exit("build failed:\n" + r.stdout + r.stderr)
        exprs = [e for k, e in enumerate(exprs) if k not in bad]
    sys.exit("build failed after leaving out the refused expressions")


def main():
    tavrin, work = sys.argv[1], sys.argv[2]
    gen = Gen(20261222)
    exprs = [gen.expr(i) for i in range(COUNT)]
    dll, stop_line, exprs = build(work, exprs)
    failures = diff_calls.compare(tavrin, work, dll, stop_line, exprs)
    if failures:
        sys.exit(f"{failures} of {len(exprs)} expressions differ")
    if len(exprs) < COUNT * 3 // 4:
        sys.exit(f"only {len(exprs)} of {COUNT} expressions compiled")
    print(f"ok: {len(exprs)} expressions agree ({COUNT - len(exprs)} refused by the compiler left out)")


if __name__ == "__main__":
    main()
