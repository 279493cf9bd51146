#!/usr/bin/env python3
"""Writes an app and LIBS library projects into the folder given as the
first argument (LIBS is the second argument, 50 when absent). The app calls into the libraries one after another, each from a
method of its own so that the runtime loads them in order; the last library
prints the wall-clock time (microseconds since 1970) on its marked line,
where the debugger's breakpoint goes."""
import os
import sys

LIBS = 50
FRAMEWORK = "net10.0"


def lib_source(n):
    last = n == LIBS
    lines = [f"namespace Lib{n:02d};", "", "public static class Part", "{",
             "    public static long Touch(long x)", "    {"]
    if last:
        lines += ["        long micros = (DateTime.UtcNow.Ticks - DateTime.UnixEpoch.Ticks) / 10;  // bench: last module",
                  "        Console.WriteLine(\"reached \" + micros);"]
    lines += [f"        long y = Mix(x) + {n};", "        return y;", "    }", ""]
    # A few more methods so that every module has symbols worth reading.
    for m in range(20):
        lines += [f"    public static long M{m}(long x)", "    {", f"        long y = x * {m + 3} + {n};",
                  "        return y ^ (y >> 3);", "    }", ""]
    lines += ["    static long Mix(long x)", "    {", "        return x * 31 + 7;", "    }", "}"]
    return "\n".join(lines) + "\n"


def project(refs=(), exe=False):
    items = "".join(f'    <ProjectReference Include="{r}" />\n' for r in refs)
    return ("<Project Sdk=\"Microsoft.NET.Sdk\">\n  <PropertyGroup>\n"
            + ("    <OutputType>Exe</OutputType>\n" if exe else "")
            + f"    <TargetFramework>{FRAMEWORK}</TargetFramework>\n"
            "    <ImplicitUsings>enable</ImplicitUsings>\n  </PropertyGroup>\n"
            + (f"  <ItemGroup>\n{items}  </ItemGroup>\n" if items else "") + "</Project>\n")


def main():
    global LIBS
    root = sys.argv[1]
    if len(sys.argv) > 2:
        LIBS = int(sys.argv[2])
    for n in range(1, LIBS + 1):
        d = os.path.join(root, f"Lib{n:02d}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, f"Lib{n:02d}.csproj"), "w") as f:
            f.write(project())
        with open(os.path.join(d, f"Part{n:02d}.cs"), "w") as f:
            f.write(lib_source(n))
    app = os.path.join(root, "App")
    os.makedirs(app, exist_ok=True)
    with open(os.path.join(app, "App.csproj"), "w") as f:
        f.write(project([f"../Lib{n:02d}/Lib{n:02d}.csproj" for n in range(1, LIBS + 1)], exe=True))
    body = ["using System.Runtime.CompilerServices;", "", "static class Program", "{",
            "    static int Main()", "    {", "        long x = 1;"]
    body += [f"        x = Call{n:02d}(x);" for n in range(1, LIBS + 1)]
    body += ["        Console.WriteLine(\"sum \" + x);", "        return 0;", "    }", ""]
    for n in range(1, LIBS + 1):
        body += ["    [MethodImpl(MethodImplOptions.NoInlining)]",
                 f"    static long Call{n:02d}(long x) => Lib{n:02d}.Part.Touch(x);", ""]
    body += ["}"]
    with open(os.path.join(app, "Program.cs"), "w") as f:
        f.write("\n".join(body) + "\n")


if __name__ == "__main__":
    main()
