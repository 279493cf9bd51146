#!/usr/bin/env python3
"""Attach cases: a C# program started on its own, then tavrin --attach.

usage: run_attach.py <tavrin> <source root> <work dir> <case>

The program (tests/attach/programs/Service) runs until a stop file appears,
then prints its last line and exits with status 3. Each case starts it in the
background, drives tavrin as the end-to-end runner does (a command only once
the prompt is there) and checks tavrin's transcript, its exit status, and that
the program lived on and finished normally afterwards.
"""
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from run_case import PROMPT, build_program, copy_program, read_until  # noqa: E402

TIMEOUT = 60
LOOP_LINE = "Program.cs:16"


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


STARTED = []


class Service:
    """The program, started as a user would: plain `dotnet Service.dll`."""

    def __init__(self, dll, work, env=None, user=None):
        STARTED.append(self)
        self.stop_file = os.path.join(work, f"stop-{os.getpid()}-{time.monotonic_ns()}")
        self.out_path = self.stop_file + ".out"
        cmd = ["dotnet", dll, self.stop_file]
        if user:
            cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
        self.out = open(self.out_path, "wb")
        full_env = dict(os.environ, **(env or {}))
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.out,
                                     stderr=subprocess.STDOUT, env=full_env, cwd=work)
        deadline = time.monotonic() + TIMEOUT
        while b"ready" not in self.output():
            check(time.monotonic() < deadline and self.proc.poll() is None,
                  "program never got ready: " + self.output().decode(errors="replace"))
            time.sleep(0.05)
        self.pid = self.proc.pid

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def finish(self):
        """Lets the program end; returns its exit status and its output."""
        open(self.stop_file, "w").close()
        try:
            return self.proc.wait(timeout=TIMEOUT), self.output()
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("the program did not finish after the stop file appeared")
        finally:
            self.out.close()
            os.unlink(self.stop_file)
            os.unlink(self.out_path)


def tavrin(binary, args, commands, user=None):
    """Runs tavrin with args, one command per prompt; (transcript, status)."""
    cmd = [binary] + args
    if user:
        cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups"] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    fd = proc.stdout.fileno()
    buf, ok = b"", True
    for i, line in enumerate(commands):
        buf, ok = read_until(proc, fd, buf, i + 1, time.monotonic() + TIMEOUT)
        if not ok or (proc.poll() is not None and buf.count(PROMPT) < i + 1):
            break
        proc.stdin.write(line.encode() + b"\n")
        proc.stdin.flush()
    if ok:
        buf, ok = read_until(proc, fd, buf, len(commands) + 1, time.monotonic() + TIMEOUT)
    proc.stdin.close()
    proc.stdin = None
    try:
        rest, _ = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise Failure("tavrin did not end: " + buf.decode(errors="replace"))
    check(ok, "timed out waiting for a prompt: " + buf.decode(errors="replace"))
    return (buf + (rest or b"")).decode("utf-8", "replace"), proc.returncode


class Tavrin:
    """tavrin(args, commands[, user]) as a case calls it; .binary for sessions of its own."""

    def __init__(self, binary):
        self.binary = binary

    def __call__(self, args, commands, user=None):
        return tavrin(self.binary, args, commands, user)


def pipes_of(pid, tmp=None):
    tmp = tmp or os.environ.get("TMPDIR") or "/tmp"
    return sorted(n for n in os.listdir(tmp) if n.startswith(f"clr-debug-pipe-{pid}-"))


def pipes_again(pid, pipes, tmp=None):
    """The program's pipes once they are as they were, or as they are after a
    bounded wait: a moment after a detach the runtime may still be making
    them anew (seen under CI's load: only the -in pipe there)."""
    deadline = time.monotonic() + 10
    while pipes_of(pid, tmp) != pipes and time.monotonic() < deadline:
        time.sleep(0.01)
    return pipes_of(pid, tmp)


def expect_lines(text, patterns):
    """Every pattern (a regular expression) matches some line, in order."""
    lines = text.split("\n")
    at = 0
    for pat in patterns:
        while at < len(lines) and not re.search(pat, lines[at]):
            at += 1
        check(at < len(lines), f"no line matching {pat!r} (in order) in:\n{text}")
        at += 1


def expect_program_ok(svc):
    status, output = svc.finish()
    check(status == 3, f"program exit status {status}, expected 3")
    check(output.rstrip().endswith(b"done after some rounds"),
          "program output: " + output.decode(errors="replace"))


# --- the cases -----------------------------------------------------------------

def case_break_detach(t, dll, work):
    """Attach shows the pause in the loop, a --break binds and stops, detach leaves it running."""
    svc = Service(dll, work)
    pipes = pipes_of(svc.pid)
    text, status = t(["--attach", str(svc.pid), "--break", LOOP_LINE],
                     ["locals", "continue", "print next == 0", "bt", "detach"])
    check(status == 0, f"tavrin status {status}")
    # The pause comes wherever the loop happens to be.
    expect_lines(text, [r"^Paused at .*/Program\.cs:(8|9|16|17|18) in ", r"▶",
                        r"round = \d+", r"Paused at .*/Program\.cs:16 in ", r"^\(pellux\) true$",
                        r"\*#0 .*Program\.cs:16$", r"^ #1 Program\.Main\(.*\) at .*Program\.cs:8$",
                        rf"^\(pellux\) Detached from process {svc.pid}$"])
    time.sleep(0.3)
    check(svc.proc.poll() is None, "the program ended after the detach")
    after = pipes_again(svc.pid, pipes)
    check(after == pipes, f"pipes before {pipes}, after {after}")
    expect_program_ok(svc)


def case_twice(t, dll, work):
    """Two sessions one after the other on the same program."""
    svc = Service(dll, work)
    for _ in range(2):
        text, status = t(["-p", str(svc.pid)], ["print round > 0", "detach"])
        check(status == 0, f"tavrin status {status}")
        expect_lines(text, [r"^Paused at ", r"^\(pellux\) true$", r"Detached from process"])
    expect_program_ok(svc)


def case_end_of_input(t, dll, work):
    """End of input (and quit) detach from an attached program instead of ending it."""
    svc = Service(dll, work)
    text, status = t(["--attach", str(svc.pid)], [])
    check(status == 0, f"tavrin status {status}")
    expect_lines(text, [r"^Paused at ", rf"^\(pellux\) Detached from process {svc.pid}$"])
    text, status = t(["--attach", str(svc.pid)], ["quit"])
    expect_lines(text, [r"^Paused at ", rf"Detached from process {svc.pid}$"])
    time.sleep(0.3)
    check(svc.proc.poll() is None, "the program ended with tavrin")
    expect_program_ok(svc)


def renamed(dll):
    """A copy of the program under a name of this run's own, so that programs
    of other test runs on the machine do not answer to it."""
    name = f"Svc{os.getpid()}"
    out = os.path.dirname(dll)
    for suffix in (".dll", ".runtimeconfig.json"):
        shutil.copyfile(os.path.join(out, "Service" + suffix), os.path.join(out, name + suffix))
    return os.path.join(out, name + ".dll"), name


def case_by_name_and_list(t, dll, work):
    """--list shows the program; --attach NAME finds it; kill ends it."""
    dll, name = renamed(dll)
    svc = Service(dll, work)
    text, status = t(["--list"], [])
    check(status == 0, f"--list status {status}")
    expect_lines(text, [r"^  PID +RUNTIME +COMMAND$", rf"^  {svc.pid} +\d+\.\d+\.\S+ +dotnet .*{name}\.dll"])
    text, status = t(["--attach", name], ["kill"])
    expect_lines(text, [r"^Paused at ", rf"^\(pellux\) Killed process {svc.pid}$"])
    check(svc.proc.wait(timeout=TIMEOUT) != 0, "the program was not killed")
    svc.out.close()


def case_refusals(t, dll, work):
    """Each refusal is one clear line and status 1; the program is untouched."""
    off = Service(dll, work, env={"DOTNET_EnableDiagnostics": "0"})
    sleeper = subprocess.Popen(["sleep", "60"])
    gone = subprocess.Popen(["true"])
    gone.wait()
    cases = [
        (["--attach", str(off.pid)], rf"^error: process {off.pid} has \.NET debugging turned off"),
        (["--attach", str(sleeper.pid)], rf"^error: process {sleeper.pid} is not a \.NET program"),
        (["--attach", str(gone.pid)], rf"^error: no process {gone.pid}$"),
        (["--attach", "12x"], r"^error: not a process id: 12x$"),
        (["--attach", "NoSuchService"], r"^error: no \.NET process named NoSuchService"),
    ]
    text, status = t(["--attach", str(off.pid), "--", "dotnet", dll], [])
    check(status == 2 and text.startswith("error: --attach debugs a running program") and "usage:" in text,
          f"--attach with a program: status {status}, {text!r}")
    try:
        for args, pattern in cases:
            text, status = t(args, [])
            check(status == 1, f"{args}: status {status}")
            check(len(text.strip().split("\n")) == 1 and re.search(pattern, text),
                  f"{args}: got {text!r}")
    finally:
        sleeper.kill()
        sleeper.wait()
    expect_program_ok(off)


def case_second_debugger(t, dll, work):
    """While one tavrin is attached, a second one is told who holds the program."""
    svc = Service(dll, work)
    first = subprocess.Popen([t.binary, "--attach", str(svc.pid)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    buf, ok = read_until(first, first.stdout.fileno(), b"", 1, time.monotonic() + TIMEOUT)
    check(ok and b"Paused at" in buf, "the first session did not pause: " + buf.decode(errors="replace"))
    text, status = t(["--attach", str(svc.pid)], [])
    check(status == 1, f"status {status}")
    check(re.match(rf"^error: another debugger \(process {first.pid}\) is attached to process {svc.pid}\n$",
                   text), text)
    rest, _ = first.communicate(timeout=TIMEOUT)
    check(f"Detached from process {svc.pid}".encode() in rest, rest.decode(errors="replace"))
    expect_program_ok(svc)


def case_other_user(t, dll, work):
    """A program of another user is refused by name of the cause."""
    if os.geteuid() != 0:
        print("skipped: needs root to run the program as another user")
        return
    svc = Service(dll, work)
    text, status = t(["--attach", str(svc.pid)], [], user="65534")
    check(status == 1, f"status {status}")
    check(re.match(rf"^error: process {svc.pid} belongs to another user \(uid 0\)", text), text)
    expect_program_ok(svc)


def case_several(t, dll, work):
    """A name that two programs answer to lists both."""
    dll, name = renamed(dll)
    one, two = Service(dll, work), Service(dll, work)
    text, status = t(["--attach", name], [])
    check(status == 1, f"status {status}")
    expect_lines(text, [rf"^error: 2 \.NET processes are named {name}", rf"^  {min(one.pid, two.pid)} ",
                        rf"^  {max(one.pid, two.pid)} "])
    expect_program_ok(one)
    expect_program_ok(two)


def case_other_tmpdir(t, dll, work):
    """A program whose TMPDIR is not ours keeps its pipes there; --list and
    the attach find them, and the detach leaves them as they were."""
    tmp = os.path.join(work, f"tmp-{os.getpid()}") + "/"
    os.makedirs(tmp, exist_ok=True)
    svc = Service(dll, work, env={"TMPDIR": tmp})
    pipes = pipes_of(svc.pid, tmp)
    check(len(pipes) == 2, f"pipes in {tmp}: {pipes}")
    text, status = t(["--list"], [])
    line = [l for l in text.split("\n") if l.startswith(f"  {svc.pid} ")]
    check(line and "debugging turned off" not in line[0], f"--list: {text!r}")
    text, status = t(["--attach", str(svc.pid), "--break", LOOP_LINE], ["continue", "print round > 0", "detach"])
    check(status == 0, f"tavrin status {status}")
    expect_lines(text, [r"^Paused at ", r"Paused at .*/Program\.cs:16 in ", r"^\(pellux\) true$",
                        rf"^\(pellux\) Detached from process {svc.pid}$"])
    after = pipes_again(svc.pid, pipes, tmp)
    check(after == pipes, f"pipes before {pipes}, after {after}")
    expect_program_ok(svc)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    (binary, src_root, work), name = (os.path.abspath(a) for a in sys.argv[1:4]), sys.argv[4]
    prog = os.path.join(work, "Service")
    copy_program(os.path.join(src_root, "tests", "attach", "programs", "Service"), prog)
    dll = build_program(prog)
    os.chmod(work, 0o755)
    try:
        CASES[name](Tavrin(binary), dll, work)
    except Failure as e:
        print(f"FAILED: {e}")
        sys.exit(1)
    finally:
        for svc in STARTED:
            if svc.proc.poll() is None:
                svc.proc.kill()
                svc.proc.wait()
            for path in (svc.out_path, svc.stop_file):
                if os.path.exists(path):
                    os.unlink(path)
    print("ok")


if __name__ == "__main__":
    main()
