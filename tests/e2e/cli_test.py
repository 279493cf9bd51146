#!/usr/bin/env python3
"""tavrin's answers to its command line alone: --help, --version, the usage,
and the exit statuses of a bad option or a missing value.

usage: cli_test.py <tavrin> <source root>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

# The end of --help: what the exit status tells a script.
EXIT_STATUS = (r"exit status: 0, or with --batch the program's own exit code when it ran to its end\n"
               r"  \(128\+N when signal N ended it\); 1 when tavrin itself fails; 2 for a bad option\n")

# arguments, exit status, a pattern the whole output must match
CASES = [
    ([], 0, r"usage: tavrin .*\n"),
    (["--help"], 0, r"usage: tavrin .*\n(  \S.*\n){10,}" + EXIT_STATUS),
    (["-h"], 0, r"usage: tavrin .*\n(  .*\n)*  -x, --command FILE +\S.*\n(  .*\n)*" + EXIT_STATUS),
    (["--version"], 0, r"tavrin \d+\.\d+\.\d+\nruntime: Microsoft\.NETCore\.App \d+\.\d+\.\S+ \[/.*\]\n"),
    (["--bogus", "--", "dotnet", "x.dll"], 2, r"tavrin: unknown option '--bogus'\nusage: tavrin .*\n"),
    (["--dap", "--", "dotnet", "x.dll"], 2, r"tavrin: --dap takes no other options\nusage: tavrin .*\n"),
    (["--stdin"], 2, r"tavrin: option '--stdin' needs a value \(FILE\)\nusage: tavrin .*\n"),
    (["--stdin", "/nonexistent/in.txt", "--", "dotnet", "x.dll"], 1,
     r"error: cannot open /nonexistent/in\.txt: No such file or directory\n"),
    # The build's own text (with its timing) follows the first error.
    (["--project", "$BROKEN"], 1, r"error: build failed: error CS1002: ; expected \[.*\]\n(.*\n)*"),
]


def main():
    tavrin, src_root = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="tavrin-cli-")
    broken = os.path.join(work, "ProjBroken")
    shutil.copytree(os.path.join(src_root, "tests/e2e/programs/ProjBroken"), broken)
    env = dict(os.environ, DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1")
    failed = 0
    for args, status, pattern in CASES:
        args = [a.replace("$BROKEN", broken) for a in args]
        r = subprocess.run([tavrin] + args, stdin=subprocess.DEVNULL, capture_output=True,
                           text=True, timeout=120, env=env)
        problems = []
        if r.returncode != status:
            problems.append(f"exit status {r.returncode}, expected {status}")
        if not re.fullmatch(pattern, r.stdout):
            problems.append(f"output {r.stdout!r} does not match {pattern!r}")
        if problems:
            failed += 1
            print(f"FAILED {args}: " + "; ".join(problems))
        else:
            print(f"ok {args}")
    shutil.rmtree(work, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
