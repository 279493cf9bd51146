#!/usr/bin/env python3
"""Writes Methods.cs: CLASSES classes of METHODS methods each, three source
lines per method, into the folder given as the argument."""
import os
import sys

CLASSES, METHODS = 200, 100

def main():
    out = os.path.join(sys.argv[1], "Methods.cs")
    lines = ["namespace Generated", "{"]
    for c in range(CLASSES):
        lines.append(f"    static class C{c}")
        lines.append("    {")
        for m in range(METHODS):
            lines.append(f"        public static int M{m}(int x)")
            lines.append("        {")
            lines.append(f"            int y = x * {m + 1} + {c};")
            lines.append("            return y ^ x;")
            lines.append("        }")
        lines.append("    }")
    lines.append("}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")

if __name__ == "__main__":
    main()
