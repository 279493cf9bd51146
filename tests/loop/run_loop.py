#!/usr/bin/env python3
"""A breakpoint in a loop hit a hundred times, with every inspection command
run at each stop: tavrin's own resident memory after the 100th stop stays
within a small margin of what it was after the 10th, because everything a
stop obtains from the runtime is released when the target resumes.

tavrin's own memory is every mapping but the C library's heap: its allocator
serves the program from anonymous mappings of its own, while the heap is the
runtime's debugging library's. That library keeps a little of each value it
hands out for an array element (some tens of bytes each, past the release
and the resume), so the heap grows with the elements shown; that figure is
printed, not checked.

usage: run_loop.py <tavrin> <source root> <work dir>
"""
import ctypes
import os
import select
import shutil
import signal
import subprocess
import sys
import time

PROMPT = b"(pellux) "
TIMEOUT = 60.0
STOPS = 100
EARLY = 10
# Without inspection commands the figure moves by a few kilobytes over the
# whole run; the margin covers pools growing in steps. A leak of a few
# kilobytes a stop (one frame's values kept past the resume) exceeds it
# over ninety stops.
MARGIN_KB = 256
INSPECT = ("bt", "locals", "print seen", "print sizes", "tree seen", "print label.Length + i")


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def quiet_env():
    env = dict(os.environ)
    env.update(DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1", MSBUILDDISABLENODEREUSE="1",
               DOTNET_CLI_USE_MSBUILD_SERVER="0", UseSharedCompilation="false")
    return env


def build(src_root, work):
    prog = os.path.join(work, "Hundred")
    shutil.rmtree(prog, ignore_errors=True)
    shutil.copytree(os.path.join(src_root, "tests", "e2e", "programs", "Hundred"), prog,
                    ignore=shutil.ignore_patterns("bin", "obj", "out"))
    r = subprocess.run(["dotnet", "build", os.path.join(prog, "Hundred.csproj"), "-nologo", "-v", "q",
                        "-clp:NoSummary", "-nodeReuse:false", "-o", os.path.join(prog, "out")],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, env=quiet_env(),
                       timeout=300)
    if r.returncode != 0:
        raise Failure("build failed:\n" + r.stdout + r.stderr)
    return prog, os.path.join(prog, "out", "Hundred.dll")


class Session:
    def __init__(self, tavrin, args, cwd):
        self.err = open(os.path.join(cwd, "tavrin.stderr.txt"), "wb")
        self.proc = subprocess.Popen([tavrin] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, cwd=cwd, env=quiet_env())
        self.fd = self.proc.stdout.fileno()
        self.buf = b""

    def reply(self, ending=PROMPT):
        """The text up to the next prompt (or up to the end of output)."""
        deadline = time.monotonic() + TIMEOUT
        while ending not in self.buf:
            left = deadline - time.monotonic()
            check(left > 0, "no reply within %gs; output ends:\n%s" % (TIMEOUT, self.buf[-2000:]))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                self.buf += chunk
        text, _, self.buf = self.buf.partition(ending)
        return text.decode("utf-8", "replace")

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self.reply()

    def end(self):
        """Sends the last continue and waits for the program's end."""
        self.proc.stdin.write(b"continue\n")
        self.proc.stdin.flush()
        tail = self.reply(b"Program finished")
        self.proc.stdin.close()
        self.proc.wait(timeout=TIMEOUT)
        return tail

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run(tavrin, src_root, work):
    prog, dll = build(src_root, work)
    s = Session(tavrin, ["--break", "Program.cs:7", "--", "dotnet", dll], prog)
    try:
        where = "Paused at %s/Program.cs:7 in Program.Main()" % prog
        check(where in s.reply(), "no first stop")
        rss, heap = {}, {}
        for stop in range(1, STOPS + 1):
            check(s.command("print i").strip() == str(stop - 1), "stop %d is not round %d" % (stop, stop - 1))
            for line in INSPECT:
                s.command(line)
            if stop in (EARLY, STOPS):
                heap[stop], rss[stop] = rss_split_kb(s.proc.pid)
            if stop < STOPS:
                reply = s.command("continue")
                check(reply.startswith(where), "stop %d: %r" % (stop + 1, reply[:200]))
        info = s.command("info breakpoints")
        check(info == "  1. Program.cs:7  (hit %d)\n" % STOPS, "hit count: %r" % info)
        tail = s.end()
        check(tail.strip() == str(STOPS), "program output before the end: %r" % tail)
        check(s.proc.returncode == 0, "exit status %s" % s.proc.returncode)
        print("loop: own memory %d kB after %d stops, %d kB after %d; runtime library's heap %d kB -> %d kB"
              % (rss[EARLY], EARLY, rss[STOPS], STOPS, heap[EARLY], heap[STOPS]))
        check(rss[STOPS] - rss[EARLY] <= MARGIN_KB, "own memory grew from %d kB to %d kB (margin %d kB)"
              % (rss[EARLY], rss[STOPS], MARGIN_KB))
    finally:
        s.kill()


def rss_split_kb(pid):
    """Resident kilobytes of the C library's heap, and of everything else."""
    heap = other = 0
    current = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if fields and "-" in fields[0] and len(fields[0]) > 8 and fields[0][0] in "0123456789abcdef":
                current = fields[5] if len(fields) > 5 else ""
            elif fields and fields[0] == "Rss:":
                if current == "[heap]":
                    heap += int(fields[1])
                else:
                    other += int(fields[1])
    return heap, other


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tavrin, src_root, work = (os.path.abspath(a) for a in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    # A target that tavrin fails to end is reparented here and killed below.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    try:
        run(tavrin, src_root, work)
    except Failure as e:
        print("FAILED: %s" % e)
        sys.exit(1)
    finally:
        for task in os.listdir("/proc/self/task"):
            with open("/proc/self/task/%s/children" % task) as f:
                for pid in f.read().split():
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                    except OSError:
                        pass
    print("ok")


if __name__ == "__main__":
    main()
