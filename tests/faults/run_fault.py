#!/usr/bin/env python3
"""Fault cases for tavrin: targets and debuggers killed, targets ending in
the middle of a step, broken shims, symbols and sources, and a soak.

usage: run_fault.py <tavrin> <source root> <work dir> <case>

Each case builds its own copy of a program from tests/faults/programs into
the work dir (so a case may damage its copy), drives tavrin through pipes,
and checks the transcript, the exit status and that no process is left
behind. The driver makes itself a child subreaper, so whatever tavrin
starts and orphans is reparented here and can be found and cleaned up.
"""
import codecs
import ctypes
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import time

PROMPT = b"(pellux) "
PR_SET_CHILD_SUBREAPER = 36
REPLY_TIMEOUT = 60.0
END_TIMEOUT = 60.0
# The first reply may wait on a dotnet build of a project, which a machine
# busy with other builds can stretch past a minute.
START_TIMEOUT = 4 * REPLY_TIMEOUT
SELF = os.path.dirname(os.path.abspath(__file__))


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def quiet_build_env():
    # No build server or compiler server may outlive a build: whatever is
    # still running after a case must then be something tavrin left behind.
    env = dict(os.environ)
    env.update(DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1", MSBUILDDISABLENODEREUSE="1",
               DOTNET_CLI_USE_MSBUILD_SERVER="0", UseSharedCompilation="false")
    return env


def copy_program(name, work):
    dst = os.path.join(work, name)
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(os.path.join(SELF, "programs", name), dst,
                    ignore=shutil.ignore_patterns("bin", "obj", "out"))
    return dst


def copy_program_from(src, dst):
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(src, dst, ignore=shutil.ignore_patterns("bin", "obj", "out"))
    return dst


def build_dir(dst, name):
    """Builds the program copied to dst; returns its main assembly."""
    r = subprocess.run(["dotnet", "build", os.path.join(dst, name + ".csproj"), "-nologo", "-v", "q",
                        "-clp:NoSummary", "-nodeReuse:false", "-o", os.path.join(dst, "out")],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, env=quiet_build_env(),
                       timeout=300)
    if r.returncode != 0:
        raise Failure("build of %s failed:\n%s%s" % (name, r.stdout, r.stderr))
    return os.path.join(dst, "out", name + ".dll")


def build_program(name, work):
    """Copies and builds one program; returns (program dir, main assembly)."""
    dst = copy_program(name, work)
    return dst, build_dir(dst, name)


def children_of(pid):
    kids = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids += [int(k) for k in f.read().split()]
    except OSError:
        pass
    return kids


def proc_state(pid):
    """The state letter of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def proc_cmdline(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def vm_hwm_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure("no VmHWM for %d" % pid)


def vm_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise Failure("no VmRSS for %d" % pid)


def reap_orphans():
    """Reaps finished orphans that were reparented to us."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def gone(pid):
    reap_orphans()
    return proc_state(pid) in (None, "Z")


def wait_gone(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if gone(pid):
            return True
        time.sleep(0.1)
    return gone(pid)


def leftovers():
    """Processes left behind, not counting the services a case started itself."""
    reap_orphans()
    own = {proc.pid for proc in SERVICES}
    return [p for p in children_of(os.getpid()) if p not in own and proc_state(p) not in (None, "Z")]


def kill_leftovers():
    for p in leftovers():
        try:
            os.kill(p, signal.SIGKILL)
        except OSError:
            pass
    time.sleep(0.5)
    reap_orphans()


class Session:
    """One tavrin run driven through pipes, one command per prompt."""

    def __init__(self, tavrin, args, cwd, env=None):
        self.err_path = os.path.join(cwd, "tavrin.stderr.txt")
        self.err = open(self.err_path, "wb")
        self.proc = subprocess.Popen([os.fsencode(tavrin)] + [os.fsencode(a) if isinstance(a, str) else a
                                                              for a in args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=self.err, cwd=cwd, env=env or quiet_build_env())
        self.fd = self.proc.stdout.fileno()
        self.out = b""
        self.eof = False
        self.pos = 0  # start of the text after the last prompt seen
        self.target = None
        self.target_key = None

    def read_until(self, pred, timeout):
        """Reads output until pred holds for the text after the last prompt, or EOF."""
        deadline = time.monotonic() + timeout
        while not pred(self.out[self.pos:]):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    self.eof = True
                    return pred(self.out[self.pos:])
                self.out += chunk
        return True

    def prompt(self, timeout=REPLY_TIMEOUT):
        """Waits for the next prompt; returns the reply text before it."""
        if self.pos == 0 and timeout == REPLY_TIMEOUT:
            timeout = START_TIMEOUT
        if not self.read_until(lambda b: PROMPT in b, timeout):
            raise Failure("no prompt within %gs; output so far:\n%s" % (timeout, self.text()))
        end = self.out.index(PROMPT, self.pos)
        reply = self.out[self.pos:end].decode("utf-8", "replace")
        self.pos = end + len(PROMPT)
        return reply

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def command(self, line, timeout=REPLY_TIMEOUT):
        self.send(line)
        return self.prompt(timeout)

    def find_target(self, timeout=REPLY_TIMEOUT, name="dotnet"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            kids = [k for k in children_of(self.proc.pid) if name in proc_cmdline(k)]
            if kids:
                self.target = kids[0]
                self.target_key = start_key(self.target)
                return self.target
            time.sleep(0.05)
        raise Failure("tavrin started no %s child" % name)

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def finish(self, timeout=END_TIMEOUT):
        """Closes input and waits for the end; returns what tavrin wrote after the last prompt."""
        self.close_input()
        self.eof = False
        self.read_until(lambda b: self.eof, timeout)
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failure("tavrin did not end within %gs:\n%s" % (timeout, self.text()))
        return self.out[self.pos:].decode("utf-8", "replace")

    def run_to_end(self, line, timeout=REPLY_TIMEOUT):
        """Sends a run command whose reply ends tavrin; returns that last reply.

        Input stays open until the reply is there: the end of input would
        otherwise end tavrin before the reply is written."""
        self.send(line)
        if not self.read_until(lambda b: b"Program finished" in b or b"error: " in b or PROMPT in b,
                               timeout):
            raise Failure("no reply to '%s' within %gs:\n%s" % (line, timeout, self.text()))
        return self.finish()

    def stderr(self):
        self.err.flush()
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def text(self):
        return self.out.decode("utf-8", "replace")

    def kill(self):
        """Ends a session that went wrong; the target first, as it could outlive tavrin."""
        if self.target and not gone(self.target):
            os.kill(self.target, signal.SIGKILL)
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def assert_clean_end(s, tail, status=0):
    check(s.proc.returncode == status, "exit status %s, expected %d" % (s.proc.returncode, status))
    check(not re.search(r"AddressSanitizer|Segmentation|core dumped|terminate called", s.stderr()),
          "crash report on stderr:\n" + s.stderr())
    if s.target:
        check(wait_gone(s.target, 10), "target %d (%s) still alive after tavrin ended"
              % (s.target, proc_cmdline(s.target)))
    # A killed target may still be tearing down (its command line already
    # gone) for a moment after tavrin ended; give it the same grace.
    deadline = time.monotonic() + 10
    while leftovers() and time.monotonic() < deadline:
        time.sleep(0.1)
    check(not leftovers(), "processes left behind: %s"
          % ["%d %s" % (p, proc_cmdline(p)) for p in leftovers()])
    return tail


def ends_cleanly(tail):
    """tavrin ended through the target's end or a reported run failure."""
    return "Program finished" in tail or re.search(r"^error: .+$", tail, re.M) is not None


# ---- cases ---------------------------------------------------------------

def case_kill_target_stopped(tavrin, work):
    """SIGKILL to the target while it sits at a breakpoint; then continue, or the end of input."""
    prog, dll = build_program("Spin", work)
    for ending in ("continue", "end of input"):
        s = Session(tavrin, ["--break", "Program.cs:6", "--", "dotnet", dll], prog)
        try:
            check("Paused at %s/Program.cs:6" % prog in s.prompt(), "no stop at the breakpoint")
            target = s.find_target()
            os.kill(target, signal.SIGKILL)
            check(wait_gone(target, 10), "killed target did not go away")
            if ending == "continue":
                tail = s.run_to_end("continue")
                check(ends_cleanly(tail), "no 'Program finished' or error line after continue:\n" + tail)
            else:
                tail = s.finish()
                check("tavrin: command stream closed" in s.stderr(), "end of input not reported")
            assert_clean_end(s, tail)
        except Failure as e:
            raise Failure("%s: %s" % (ending, e))
        finally:
            s.kill()


def case_kill_target_running(tavrin, work):
    """SIGKILL to the target while it runs its loop; tavrin must notice by itself."""
    prog, dll = build_program("Spin", work)
    s = Session(tavrin, ["--break", "Program.cs:6", "--", "dotnet", dll], prog)
    try:
        s.prompt()
        target = s.find_target()
        check("Deleted breakpoint 1" in s.command("delete 1"), "breakpoint not deleted")
        s.send("continue")
        time.sleep(1.0)
        check(proc_state(target) not in (None, "Z"), "target ended on its own")
        os.kill(target, signal.SIGKILL)
        # No more input: the exit of the target alone must end the wait.
        check(s.read_until(lambda b: b"Program finished" in b or b"error: " in b, 30),
              "tavrin did not report the killed target:\n" + s.text())
        tail = s.finish()
        check(ends_cleanly(tail), "unexpected end:\n" + tail)
        assert_clean_end(s, tail)
    finally:
        s.kill()


# (break, commands before the last, last command) -- the last run leaves Main.
STEP_OFF_END = [
    ("next on the last line of Main", "Program.cs:4", [], "next"),
    ("step out of the last callee and off Main", "Program.cs:11", ["step"], "step"),
    ("finish from the last callee, then next", "Program.cs:10", ["finish"], "next"),
]


def case_exit_during_step(tavrin, work):
    prog, dll = build_program("Tail", work)
    for name, bp, before, last in STEP_OFF_END:
        s = Session(tavrin, ["--break", bp, "--", "dotnet", dll], prog)
        try:
            check("Paused at" in s.prompt(), "%s: no first stop" % name)
            s.find_target()
            for cmd in before:
                reply = s.command(cmd)
                check("Paused at %s/Program.cs:4 in Program.Main()" % prog in reply,
                      "%s: '%s' did not return to Main:\n%s" % (name, cmd, reply))
            s.send(last)
            check(s.read_until(lambda b: b"Program finished" in b or b"error: " in b, REPLY_TIMEOUT),
                  "%s: no end after '%s':\n%s" % (name, last, s.text()))
            tail = s.finish()
            check("value = 2" in s.text(), "%s: the program's output is missing" % name)
            check("Program finished" in tail and "error:" not in tail,
                  "%s: expected 'Program finished' without an error:\n%s" % (name, tail))
            check(PROMPT not in tail.encode(),
                  "%s: a prompt after 'Program finished'" % name)
            assert_clean_end(s, tail)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        finally:
            s.kill()


def case_kill_debugger_stopped(tavrin, work):
    """SIGKILL to tavrin while the target is stopped: the target may not hang on."""
    prog, dll = build_program("Spin", work)
    s = Session(tavrin, ["--break", "Program.cs:6", "--", "dotnet", dll], prog)
    target = None
    try:
        s.prompt()
        target = s.find_target()
        os.kill(s.proc.pid, signal.SIGKILL)
        s.proc.wait()
        # Spin would run for minutes on its own; a target that is merely let
        # go keeps running, so accept a target that runs or dies, but not one
        # that stays stopped.
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and not gone(target):
            time.sleep(0.2)
        if gone(target):
            return
        check(cpu_ticks_grow(target, 3.0),
              "target %d is still alive and does not run 20s after its debugger was killed" % target)
    finally:
        s.kill()
        if target and not gone(target):
            os.kill(target, signal.SIGKILL)
            wait_gone(target, 5)


def cpu_ticks_grow(pid, seconds):
    def ticks():
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    first = ticks()
    time.sleep(seconds)
    return ticks() > first


def case_project_eof(tavrin, work):
    """Input closed at once while tavrin builds a project."""
    prog = copy_program("Tail", work)
    s = Session(tavrin, ["--project", prog], work)
    try:
        s.close_input()
        tail = s.finish(timeout=240)
        assert_clean_end(s, tail)
        check("tavrin: command stream closed" in s.stderr() or "Program finished" in tail,
              "neither the end of input nor the end of the program was reported:\n%s\n%s"
              % (tail, s.stderr()))
    finally:
        s.kill()


def case_bad_shim(tavrin, work):
    not_lib = os.path.join(work, "not-a-library.so")
    with open(not_lib, "w") as f:
        f.write("this is not a shared object\n")
    empty = os.path.join(work, "empty.so")
    open(empty, "w").close()
    for name, path in [("directory", work), ("text file", not_lib), ("empty file", empty)]:
        env = quiet_build_env()
        env["TAVRIN_SHIM"] = path
        s = Session(tavrin, ["--", "dotnet", "--version"], work, env)
        try:
            tail = s.finish(timeout=30)
            check(tail.startswith("error: cannot load %s: " % path) and tail.endswith("\n"),
                  "%s: unexpected reply %r" % (name, tail))
            check(PROMPT not in s.out, "%s: a prompt without a target" % name)
            assert_clean_end(s, tail, status=1)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        finally:
            s.kill()


def damage_garbage(pdb):
    with open(pdb, "wb") as f:
        f.write(bytes((i * 7919 + 13) & 0xFF for i in range(4096)))


def damage_empty(pdb):
    open(pdb, "wb").close()


def damage_truncate(pdb):
    with open(pdb, "rb") as f:
        data = f.read()
    with open(pdb, "wb") as f:
        f.write(data[:len(data) // 2])


def damage_bad_header(pdb):
    with open(pdb, "rb") as f:
        data = bytearray(f.read())
    # The metadata root is kept but its stream sizes point far outside the file.
    for i in range(32, min(len(data), 96), 4):
        data[i:i + 4] = b"\xff\xff\xff\x7f"
    with open(pdb, "wb") as f:
        f.write(data)


def case_corrupt_pdb(tavrin, work):
    for damage in (damage_garbage, damage_empty, damage_truncate, damage_bad_header):
        name = damage.__name__
        prog, dll = build_program("Pause", work)
        # Every copy of the symbol file is damaged: the one beside the
        # assembly and the one at the path its CodeView entry records.
        damage(os.path.splitext(dll)[0] + ".pdb")
        for base, _, files in os.walk(os.path.join(prog, "obj")):
            for f in files:
                if f.endswith(".pdb"):
                    damage(os.path.join(base, f))
        s = Session(tavrin, ["--break", "Program.cs:4", "--", "dotnet", dll], prog)
        try:
            first = s.prompt()
            check("Paused" in first, "%s: no stop at the program's own break:\n%s" % (name, first))
            check("Program.cs:4" not in first, "%s: stopped at a line without symbols" % name)
            s.find_target()
            reply = s.command("break Program.cs:5")
            check("Breakpoint 2 at Program.cs:5 (pending: no loaded module has Program.cs)" in reply,
                  "%s: breakpoint not pending:\n%s" % (name, reply))
            tail = s.run_to_end("continue")
            check("second = 2" in tail and "Program finished" in tail,
                  "%s: the program did not run to its end:\n%s" % (name, tail))
            check("Paused" not in tail, "%s: a breakpoint stopped without symbols" % name)
            assert_clean_end(s, tail)
        except Failure as e:
            raise Failure("%s: %s" % (name, e))
        finally:
            s.kill()


def case_source_deleted(tavrin, work):
    prog, dll = build_program("Pause", work)
    os.remove(os.path.join(prog, "Program.cs"))
    s = Session(tavrin, ["--break", "Program.cs:4", "--", "dotnet", dll], prog)
    try:
        first = s.prompt()
        check(first == "Paused at %s/Program.cs:3 in Program.Main()\n" % prog,
              "banner at the program's break: %r" % first)
        s.find_target()
        reply = s.command("continue")
        check(reply == "Paused at %s/Program.cs:4 in Program.Main()\n" % prog,
              "banner at the breakpoint: %r" % reply)
        check(re.search(r"\*#0 Program\.Main\(.*\) at %s/Program\.cs:4" % re.escape(prog), s.command("bt")),
              "backtrace")
        tail = s.run_to_end("continue")
        check("Program finished" in tail, "no end:\n" + tail)
        assert_clean_end(s, tail)
    finally:
        s.kill()


def case_soak(tavrin, work):
    """A conditional breakpoint in a hot loop, a print at every stop; RSS stays flat."""
    rounds = int(os.environ.get("TAVRIN_SOAK_ROUNDS", "10000"))
    early = min(1000, rounds // 10)
    prog, dll = build_program("Hot", work)
    s = Session(tavrin, ["--break", "Program.cs:6 if i % 1 == 0", "--", "dotnet", dll, str(rounds)], prog)
    try:
        started = time.monotonic()
        check("Paused at %s/Program.cs:6" % prog in s.prompt(), "no first stop")
        s.find_target()
        rss_early = None
        for i in range(rounds):
            value = s.command("print i").strip()
            check(value == str(i), "stop %d: print i gave %r" % (i, value))
            if i + 1 == early:
                rss_early = vm_rss_kb(s.proc.pid)
            if i + 1 == rounds:
                break
            reply = s.command("continue")
            check(reply.startswith("Paused at %s/Program.cs:6" % prog), "stop %d: %r" % (i + 1, reply))
        rss_late = vm_rss_kb(s.proc.pid)
        info = s.command("info breakpoints")
        check("  1. Program.cs:6  if i %% 1 == 0  (hit %d)" % rounds in info, "hit count: %r" % info)
        tail = s.run_to_end("continue")
        check("sum = %d" % (rounds * (rounds - 1) // 2) in tail and "Program finished" in tail,
              "no end:\n" + tail)
        assert_clean_end(s, tail)
        # A leak of a few hundred bytes per stop would add megabytes here;
        # the margin covers the allocator growing its pools in steps.
        allowed = max(2048, rss_early // 20)
        print("soak: %d stops in %.1fs, VmRSS %d kB after %d, %d kB after %d"
              % (rounds, time.monotonic() - started, rss_early, early, rss_late, rounds))
        check(rss_late - rss_early <= allowed, "VmRSS grew from %d kB to %d kB (allowed %d kB)"
              % (rss_early, rss_late, allowed))
    finally:
        s.kill()


def case_attach_at_once(tavrin, work):
    """Two tavrins attach to one program at the same moment, five times: the
    one that loses says so and the program runs on, never ended by it."""
    subst = {"work": work}
    service(subst, None)
    pid = subst["pid"]
    for round_ in range(5):
        one = Session(tavrin, ["--attach", pid], work)
        two = Session(tavrin, ["--attach", pid], work)
        try:
            outs = []
            for s in (one, two):
                s.read_until(lambda b: PROMPT in b or s.eof, REPLY_TIMEOUT)
            for s in (one, two):
                outs.append(s.finish())
                check(s.proc.returncode in (0, 1), "round %d: tavrin status %s" % (round_, s.proc.returncode))
            paused = [s for s in (one, two) if "Paused at" in s.text()]
            check(len(paused) >= 1 or all("error: " in s.text() for s in (one, two)),
                  "round %d: neither attached nor failed:\n%s\n%s" % (round_, one.text(), two.text()))
            for s in (one, two):
                check(re.search(r"AddressSanitizer|Segmentation|terminate called", s.stderr()) is None,
                      "crash report:\n" + s.stderr())
                check(s.proc.returncode == 0 or re.search(r"^error: .+$", s.text(), re.M),
                      "round %d: status 1 without an error line:\n%s" % (round_, s.text()))
            check(subst["service"].poll() is None, "round %d: the program was ended:\n%s\n%s"
                  % (round_, one.text(), two.text()))
        finally:
            one.kill()
            two.kill()
    service_ok(subst)


# ---- cases as data ----------------------------------------------------------
#
# tests/faults/cases/<name>.fault: a header of "key: value" lines (program,
# args, env, unset, setup), "---", then one step per line:
#   prompt              wait for the next prompt; has:/lacks: lines check its reply
#   send: LINE          send one line without waiting
#   repeat: N LINE      send the line N times without waiting
#   prompts: N          wait for N prompts; the reply is all their replies
#   command: LINE       send one line and wait for the prompt after its reply
#   sleep: SECONDS
#   finish              wait for "Program finished" or an error, close input and
#                       wait for tavrin's end; has:/lacks: lines check the last reply
#   eof                 close input and wait for tavrin's end
#   has: TEXT / lacks: TEXT / stderr-has: TEXT / stderr-lacks: TEXT
#   wait-stderr: TEXT   wait until TEXT is on stderr
#   wait: TEXT          wait until TEXT is in the output after the last prompt
#   output-lacks-byte: HH   no byte HH (hexadecimal) anywhere in tavrin's output
#   peak-rss-below: MB  tavrin's resident memory never reached MB megabytes so far
#   target: NAME        find the target among tavrin's children by NAME (dotnet)
#   status: N           tavrin's exit status (checked at the end; 0 by default)
#   kill-target: SIG    send the target the signal (KILL, TERM, ...)
#   stopped-at-pipe     the target has stopped itself at its debugger pipes
#                       (it runs with "--env LD_PRELOAD={stop_at_pipe}")
#   signal-tavrin: SIG  send tavrin the signal
#   signal-service: SIG send the service of "setup: service" the signal
#   service-ok          the service still runs: it is let finish and must end
#                       with its own status and whole output, its runtime files gone
#   serving             the service runs on and serves: a further line comes
#   cycle: A | B | ...  one of the steps A, B, ... by the cycle's number
#                       (from 0, modulo their count); "none" is no step
# "cycles: N" in the header runs the steps N times, one tavrin session each
# (TAVRIN_FAULT_CYCLES overrides N); steps after a second "---" run once
# after the last cycle.
# {prog}, {dll}, {work} in args and steps stand for the program copy, its
# assembly and the case's work dir, {stop_at_pipe} for the library that makes
# a target stop itself at its debugger pipes; {line_NAME} for the line of the program's or a service's
# Program.cs marked "// @NAME". Every case also checks that tavrin ended,
# left no process behind and left none of its target's runtime files.

def parse_fault(path):
    """The header, the steps of one session and the steps that run once after
    every cycle (after a second "---")."""
    header, steps, after, part = {"env": [], "unset": [], "setup": []}, [], [], 0
    with open(path, encoding="utf-8") as f:
        for raw in f.read().split("\n"):
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line == "---":
                part += 1
                continue
            if part == 0:
                key, _, value = line.partition(":")
                key, value = key.strip(), value.strip()
                if key in ("env", "unset", "setup"):
                    header[key].append(value)
                else:
                    header[key] = value
                continue
            (steps if part == 1 else after).append(parse_step(line))
    return header, steps, after


def parse_step(line):
    verb, sep, arg = line.partition(":")
    return (verb.strip(), arg[1:] if arg.startswith(" ") else arg) if sep else (line, "")


SETUPS = {}


def setup(fn):
    SETUPS[fn.__name__] = fn
    return fn


@setup
def quoted_project(subst, env):
    """A copy of Tail in a directory whose name holds both kinds of quote."""
    dst = os.path.join(subst["work"], "q'uote\"d")
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(os.path.join(SELF, "programs", "Tail"), dst,
                    ignore=shutil.ignore_patterns("bin", "obj", "out"))
    subst["quoted"] = dst


@setup
def control_dir(subst, env):
    """Hostile built in a directory whose name retitles a terminal."""
    dst = os.path.join(subst["work"], "t\x1b[31mdir\x07")
    shutil.rmtree(dst, ignore_errors=True)
    shutil.copytree(os.path.join(SELF, "programs", "Hostile"), dst,
                    ignore=shutil.ignore_patterns("bin", "obj", "out"))
    r = subprocess.run(["dotnet", "build", os.path.join(dst, "Hostile.csproj"), "-nologo", "-v", "q",
                        "-clp:NoSummary", "-nodeReuse:false", "-o", os.path.join(dst, "out")],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, env=quiet_build_env(),
                       timeout=300)
    if r.returncode != 0:
        raise Failure("build of Hostile failed:\n%s%s" % (r.stdout, r.stderr))
    subst.update(prog=dst, dll=os.path.join(dst, "out", "Hostile.dll"))


@setup
def pdb_fifo(subst, env):
    """The program's symbol file is a FIFO that nobody writes (beside the
    assembly and at the path its CodeView entry records)."""
    pdbs = [os.path.splitext(subst["dll"])[0] + ".pdb"]
    for base, _, files in os.walk(os.path.join(subst["prog"], "obj")):
        pdbs += [os.path.join(base, f) for f in files if f.endswith(".pdb")]
    for pdb in pdbs:
        os.remove(pdb)
        os.mkfifo(pdb)


@setup
def source_fifo(subst, env):
    """The program's source file is a FIFO that nobody writes."""
    src = os.path.join(subst["prog"], "Program.cs")
    os.remove(src)
    os.mkfifo(src)


@setup
def source_long_line(subst, env):
    """Line 4 of the program's source grows to 8 MiB after the build."""
    src = os.path.join(subst["prog"], "Program.cs")
    with open(src, "rb") as f:
        lines = f.read().split(b"\n")
    lines[3] += b" // " + b"x" * (8 << 20)
    with open(src, "wb") as f:
        f.write(b"\n".join(lines))


SERVICES = []


def start_service(subst, src, name):
    """Builds the program at src and starts it on its own (not by tavrin),
    running until its stop file appears; {pid} is its process id."""
    dst = copy_program_from(src, os.path.join(subst["work"], name))
    dll = build_dir(dst, name)
    stop = os.path.join(subst["work"], "service.stop")
    out = open(os.path.join(subst["work"], "service.out"), "wb")
    proc = subprocess.Popen(["dotnet", dll, stop], stdin=subprocess.DEVNULL, stdout=out,
                            stderr=subprocess.STDOUT, cwd=subst["work"], env=quiet_build_env())
    SERVICES.append(proc)
    deadline = time.monotonic() + REPLY_TIMEOUT
    while b"ready" not in service_output(subst):
        check(time.monotonic() < deadline and proc.poll() is None, "the service never got ready")
        time.sleep(0.05)
    subst.update(pid=str(proc.pid), service_stop=stop, service_key=start_key(proc.pid), prog=dst, dll=dll)
    subst.update(line_markers(os.path.join(dst, "Program.cs")))
    subst["service"] = proc


@setup
def service(subst, env):
    """The attach tests' Service, which runs until its stop file appears."""
    start_service(subst, os.path.join(SELF, "..", "attach", "programs", "Service"), "Service")


@setup
def serve(subst, env):
    """Serve: workers on a hot line, the main thread numbering what it serves."""
    start_service(subst, os.path.join(SELF, "programs", "Serve"), "Serve")


def line_markers(source):
    """{line_NAME} for each line marked "// @NAME" in a source file."""
    marks = {}
    with open(source, encoding="utf-8") as f:
        for number, text in enumerate(f, 1):
            m = re.search(r"// @(\w+)\s*$", text)
            if m:
                marks["line_" + m.group(1)] = str(number)
    return marks


def served_counts(subst):
    """The numbers of the "served N" lines the service wrote so far."""
    return [int(n) for n in re.findall(rb"^served (\d+)$", service_output(subst), re.M)]


def service_pipe(subst):
    """The inode of the service's debugger input pipe, or None (no service, or no pipe now)."""
    if "service" not in subst:
        return None
    tmp = os.environ.get("TMPDIR") or "/tmp"
    try:
        return os.stat(os.path.join(tmp, "clr-debug-pipe-%d-%d-in" % (subst["service"].pid,
                                                                       subst["service_key"]))).st_ino
    except OSError:
        return None


def service_serving(subst):
    """The service runs (not stopped) and goes on serving: a further line comes."""
    proc = subst["service"]
    check(proc.poll() is None, "the service ended (status %s)" % proc.returncode)
    check(proc_state(proc.pid) not in ("T", "t"), "the service is stopped")
    before = len(served_counts(subst))
    deadline = time.monotonic() + REPLY_TIMEOUT
    while len(served_counts(subst)) <= before:
        check(proc.poll() is None, "the service ended (status %s)" % proc.returncode)
        check(time.monotonic() < deadline, "the service stopped serving (%d lines, state %s)"
              % (before, proc_state(proc.pid)))
        time.sleep(0.02)


@setup
def stopped_service(subst, env):
    """The service, stopped with SIGSTOP before tavrin starts: the signal
    takes effect when the target next runs, which under load is later."""
    service(subst, env)
    pid = subst["service"].pid
    os.kill(pid, signal.SIGSTOP)
    deadline = time.monotonic() + REPLY_TIMEOUT
    while proc_state(pid) != "T" and time.monotonic() < deadline:
        time.sleep(0.01)
    check(proc_state(pid) == "T", "the service did not stop")


def service_output(subst):
    with open(os.path.join(subst["work"], "service.out"), "rb") as f:
        return f.read()


def service_ok(subst):
    """The service lived on: let it end and check it did so on its own terms,
    with its output whole and none of its runtime files left."""
    proc = subst["service"]
    check(proc.poll() is None, "the service ended (status %s)" % proc.returncode)
    os.kill(proc.pid, signal.SIGCONT)
    open(subst["service_stop"], "w").close()
    try:
        status = proc.wait(timeout=REPLY_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure("the service did not finish after its stop file appeared")
    out = service_output(subst).decode(errors="replace")
    counts = served_counts(subst)
    if counts:
        # Serve numbers each line: every one is there once, in order.
        whole = counts == list(range(1, len(counts) + 1))
        check(status == 3 and whole and out.rstrip().endswith("done after %d served" % len(counts)),
              "the service ended with status %d and %s output:\n%s"
              % (status, "whole" if whole else "broken", out[-2000:]))
    else:
        check(status == 3 and out.rstrip().endswith("done after some rounds"),
              "the service ended with status %d and output:\n%s" % (status, out))
    left = runtime_files(proc.pid, subst["service_key"]) if subst.get("service_key") else []
    check(not left, "runtime files of the service left behind: %s" % left)


def start_key(pid):
    """Start time of a process (field 22 of its stat), which with its pid
    names the runtime's files of that process; None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def runtime_files(pid, key):
    """The runtime's handshake semaphores, transport FIFOs and diagnostic socket of one process
    (by exact name: a reused pid may have another process's files)."""
    tmp = os.environ.get("TMPDIR") or "/tmp"
    names = [os.path.join("/dev/shm", "sem.clr%s%08x%016x" % (kind, pid, key)) for kind in ("st", "co")]
    names += [os.path.join(tmp, "clr-debug-pipe-%d-%d-%s" % (pid, key, end)) for end in ("in", "out")]
    names.append(os.path.join(tmp, "dotnet-diagnostic-%d-%d-socket" % (pid, key)))
    return [n for n in names if os.path.exists(n)]


class SessionState:
    def __init__(self, cycle):
        self.cycle, self.status, self.reply, self.ended = cycle, 0, "", False


def run_step(s, st, verb, arg, subst):
    """One step of a data case on session s (None for the steps after every cycle)."""
    arg = arg.format(**subst)
    if verb == "cycle":
        # One of the alternatives, by the cycle's number: "cycle: send: quit | eof".
        alternatives = [a.strip() for a in arg.split(" | ")]
        verb, arg = parse_step(alternatives[st.cycle % len(alternatives)])
        if verb == "none":
            return
    if verb == "prompt":
        st.reply = s.prompt()
    elif verb == "send":
        s.send(arg)
    elif verb == "repeat":
        count, _, line = arg.partition(" ")
        for _ in range(int(count)):
            s.send(line)
    elif verb == "prompts":
        st.reply = "".join(s.prompt() for _ in range(int(arg)))
    elif verb == "command":
        st.reply = s.command(arg)
    elif verb == "sleep":
        time.sleep(float(arg))
    elif verb == "finish":
        st.reply = _finish_data(s)
        st.ended = True
    elif verb == "eof":
        st.reply = s.finish()
        st.ended = True
    elif verb == "has":
        ended = "" if s is None or s.proc.returncode is None else " (tavrin's status %d)" % s.proc.returncode
        check(arg in st.reply, "expected %r in the reply%s:\n%s" % (arg, ended, st.reply))
    elif verb == "lacks":
        check(arg not in st.reply, "unexpected %r in the reply:\n%s" % (arg, st.reply))
    elif verb == "stderr-has":
        check(arg in s.stderr(), "expected %r on stderr:\n%s" % (arg, s.stderr()))
    elif verb == "wait-stderr":
        deadline = time.monotonic() + REPLY_TIMEOUT
        while arg not in s.stderr() and time.monotonic() < deadline:
            time.sleep(0.1)
        check(arg in s.stderr(), "no %r on stderr within %gs:\n%s" % (arg, REPLY_TIMEOUT, s.stderr()))
    elif verb == "stderr-lacks":
        check(arg not in s.stderr(), "unexpected %r on stderr:\n%s" % (arg, s.stderr()))
    elif verb == "output-lacks-byte":
        byte = bytes([int(arg, 16)])
        check(byte not in s.out, "byte %s in the output:\n%r" % (arg, s.out))
    elif verb == "peak-rss-below":
        peak = vm_hwm_kb(s.proc.pid)
        check(peak < int(arg) * 1024, "tavrin's peak resident memory is %d MB" % (peak // 1024))
    elif verb == "status":
        st.status = int(arg)
    elif verb == "target":
        s.find_target(name=arg or "dotnet")
    elif verb == "wait":
        check(s.read_until(lambda b: arg.encode() in b, REPLY_TIMEOUT),
              "no %r within %gs:\n%s" % (arg, REPLY_TIMEOUT, s.text()))
        st.reply = s.out[s.pos:].decode("utf-8", "replace")
    elif verb == "stopped-at-pipe":
        # The target, launched with "--env LD_PRELOAD={stop_at_pipe}", stops
        # itself the moment its runtime has made its debugger pipes, so it
        # can send no first event. A stop sent from here, once the pipe was
        # seen, could come after the program had reached its breakpoint.
        s.find_target()
        tmp = os.environ.get("TMPDIR") or "/tmp"
        pipe = os.path.join(tmp, "clr-debug-pipe-%d-%d-out" % (s.target, s.target_key))
        deadline = time.monotonic() + REPLY_TIMEOUT
        while not (os.path.exists(pipe) and proc_state(s.target) == "T") and time.monotonic() < deadline:
            time.sleep(0.01)
        check(os.path.exists(pipe), "the target made no debugger pipe")
        check(proc_state(s.target) == "T", "the target did not stop at its debugger pipe")
    elif verb == "kill-target":
        if s.target is None:
            s.find_target()
        os.kill(s.target, getattr(signal, "SIG" + arg))
    elif verb == "signal-service":
        os.kill(subst["service"].pid, getattr(signal, "SIG" + arg))
    elif verb == "signal-tavrin":
        os.kill(s.proc.pid, getattr(signal, "SIG" + arg))
    elif verb == "serving":
        service_serving(subst)
    elif verb == "service-ok":
        service_ok(subst)
    else:
        raise Failure("unknown step %r" % verb)


def run_session(tavrin, header, steps, subst, env, cycle):
    # With "escapes: yes" each argument is bytes written with Python escapes
    # (\\n, \\xff, ...), so arguments may hold any byte but NUL.
    args = [a.format(**subst) for a in shlex.split(header.get("args", ""))]
    if header.get("escapes") == "yes":
        args = [codecs.escape_decode(a.encode())[0] for a in args]
    s = Session(tavrin, args, header.get("cwd", subst.get("cwd", subst["work"])).format(**subst), env)
    st = SessionState(cycle)
    try:
        for verb, arg in steps:
            run_step(s, st, verb, arg, subst)
            if verb in ("prompt", "command") and s.target is None and header.get("program"):
                try:
                    s.find_target(timeout=0.5)
                except Failure:
                    pass
        if not st.ended:
            s.finish()
        assert_clean_end(s, st.reply, st.status)
        if s.target and s.target_key is not None:
            left = runtime_files(s.target, s.target_key)
            check(not left, "runtime files of target %d left behind: %s" % (s.target, left))
    finally:
        s.kill()


def run_data_case(tavrin, work, path):
    header, steps, after = parse_fault(path)
    subst = {"work": work, "stop_at_pipe": os.environ.get("TAVRIN_FAULT_STOP_AT_PIPE", "")}
    if header.get("program"):
        prog, dll = build_program(header["program"], work)
        subst.update(prog=prog, dll=dll, cwd=prog)
        main_source = os.path.join(prog, "Program.cs")
        if os.path.isfile(main_source):
            subst.update(line_markers(main_source))
    env = quiet_build_env()
    for name in header["unset"]:
        env.pop(name, None)
    for pair in header["env"]:
        key, _, value = pair.partition("=")
        env[key] = value.format(**subst)
    for name in header["setup"]:
        SETUPS[name](subst, env)
    # "cycles: N" runs the session N times over (on the one service of a
    # setup); TAVRIN_FAULT_CYCLES sets another count for such a case (a soak).
    cycles = int(header.get("cycles", "1"))
    if cycles > 1 and os.environ.get("TAVRIN_FAULT_CYCLES"):
        cycles = int(os.environ["TAVRIN_FAULT_CYCLES"])
    for cycle in range(cycles):
        try:
            renewed = service_pipe(subst)
            run_session(tavrin, header, steps, subst, env, cycle)
            # The runtime makes its debugger pipes anew once a debugger has
            # left; an attach while it does so times out. The next cycle
            # waits for them.
            deadline = time.monotonic() + 10
            while renewed and service_pipe(subst) in (None, renewed) and time.monotonic() < deadline:
                time.sleep(0.01)
        except Failure as e:
            raise Failure("cycle %d of %d: %s" % (cycle + 1, cycles, e) if cycles > 1 else str(e))
    st = SessionState(cycles)
    for verb, arg in after:
        run_step(None, st, verb, arg, subst)
    if cycles > 1:
        print("%d cycles" % cycles)


def _finish_data(s):
    # From the start, a run to the end may include building a project.
    if not s.read_until(lambda b: b"Program finished" in b or b"error: " in b, START_TIMEOUT):
        raise Failure("no end within %gs:\n%s" % (START_TIMEOUT, s.text()))
    return s.finish()


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    data_case = os.path.join(SELF, "cases", (sys.argv[4] if len(sys.argv) == 5 else "") + ".fault")
    if len(sys.argv) != 5 or (sys.argv[4] not in CASES and not os.path.isfile(data_case)):
        sys.exit("usage: run_fault.py <tavrin> <source root> <work dir> <%s|case>" % "|".join(CASES))
    tavrin, _src_root, work, case = sys.argv[1:5]
    tavrin = os.path.abspath(tavrin)
    work = os.path.join(os.path.abspath(work), case)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("cannot become a child subreaper")
    try:
        if case in CASES:
            CASES[case](tavrin, work)
        else:
            run_data_case(tavrin, work, data_case)
    except Failure as e:
        print("FAILED: %s" % e)
        sys.exit(1)
    finally:
        for proc in SERVICES:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        kill_leftovers()
    print("ok")


if __name__ == "__main__":
    main()
