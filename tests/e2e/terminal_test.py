#!/usr/bin/env python3
"""tavrin at a real pseudo-terminal, on a real C# program: Ctrl-C pauses a
running program and drops a half-typed line at the prompt, the arrow keys
recall history, the history survives a restart, an empty line repeats the
last step; and through a pipe, SIGINT from a script pauses.

usage: terminal_test.py <tavrin> <source root> <work dir> [scenario...]
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_case  # noqa: E402

TIMEOUT = float(os.environ.get("TAVRIN_E2E_TIMEOUT", "90"))
PROMPT = "(pellux) "


class Session:
    """tavrin on the Everyday program, its terminal (or pipe) and everything it printed."""

    def __init__(self, tavrin, dll, args, env, terminal=True):
        self.out = ""
        self.seen = 0
        argv = [tavrin] + args[0] + ["--", "dotnet", dll] + args[1]
        if terminal:
            self.pid, self.fd = pty.fork()
            if self.pid == 0:
                os.execve(tavrin, argv, env)
            self.proc = None
        else:
            self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.DEVNULL, env=env)
            self.pid, self.fd = self.proc.pid, self.proc.stdout.fileno()

    def expect(self, pattern):
        """Waits for pattern in the output after the last match; returns the text up to it."""
        deadline = time.monotonic() + TIMEOUT
        rx = re.compile(pattern)
        while True:
            m = rx.search(self.out, self.seen)
            if m:
                text = self.out[self.seen:m.end()]
                self.seen = m.end()
                return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {pattern!r} in:\n{self.out[self.seen:]}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                raise AssertionError(f"tavrin ended before {pattern!r}:\n{self.out[self.seen:]}")
            self.out += chunk.decode("utf-8", "replace").replace("\r\n", "\n")

    def send(self, text):
        if self.proc:
            self.proc.stdin.write(text.encode())
            self.proc.stdin.flush()
        else:
            os.write(self.fd, text.encode())

    def command(self, line):
        """Types line at the prompt and returns its reply up to the next prompt."""
        self.send(line + ("\n" if self.proc else "\r"))
        reply = self.expect(re.escape(PROMPT))
        return reply[:-len(PROMPT)]

    def interrupt(self):
        if self.proc:
            os.kill(self.pid, signal.SIGINT)
        else:
            os.write(self.fd, b"\x03")

    def quit(self):
        self.send("quit" + ("\n" if self.proc else "\r"))
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("tavrin did not end on quit")


def running_spin(s):
    """The program runs its endless loop (no stop yet): give it a moment to be inside."""
    time.sleep(1.5)


def pause_in_loop(s):
    running_spin(s)
    s.interrupt()
    s.expect(r"Paused at \S+Program\.cs:2[4-7] in Work\.Spin\(\)\n")
    s.expect(re.escape(PROMPT))
    assert "Work.Spin()" in s.command("bt")
    s.send("continue\r")
    running_spin(s)
    s.interrupt()
    s.expect(r"Paused at \S+Program\.cs:2[4-7] in Work\.Spin\(\)\n")
    s.expect(re.escape(PROMPT))


def interrupt_at_prompt(s):
    s.expect(re.escape(PROMPT))
    s.send("print 1 +")
    s.expect(re.escape("print 1 +"))
    s.interrupt()
    s.expect(re.escape("^C\n" + PROMPT))
    # Typed and interrupted the moment the prompt shows: the line editor may
    # not have the terminal yet, so the terminal itself flushes the keys, or
    # it flushes them between the editor's wait and its read. Either way the
    # line goes and a new prompt comes.
    for _ in range(20):
        s.send("print 1 +")
        s.interrupt()
        s.expect(re.escape("^C\n" + PROMPT))
    reply = s.command("print 2 + 3")
    assert reply.endswith("\n5\n"), reply


def interrupt_during_next(s):
    s.expect(re.escape(PROMPT))
    s.send("next\r")
    time.sleep(1.5)
    s.interrupt()
    s.expect(r"Paused at \S+Program\.cs:40 in Work\.Wait\(\)\n")
    s.expect(re.escape(PROMPT))
    reply = s.command("bt")
    assert re.search(r"\*#0 Work\.Wait\(.*\).*\n #1 Work\.LongCall\(.*\) at \S+:33\n", reply), reply


def recall_and_repeat(s):
    s.expect(re.escape(PROMPT))
    assert s.command("print 6 * 7").endswith("\n42\n")
    assert s.command("\x1b[A").endswith("\n42\n")  # up arrow, Enter
    first = s.command("next")
    assert "Program.cs:46 in Work.Loop()" in first, first
    # An empty line repeats "next" until the loop body.
    lines = []
    for _ in range(2):
        lines.append(re.search(r"Program\.cs:(\d+) in", s.command("")).group(1))
    assert lines[-1] == "48" or lines == ["46", "47"], lines


def history_across_sessions(make):
    s = make()
    s.expect(re.escape(PROMPT))
    s.command("print 40 + 2")
    assert s.quit() == 0
    s = make()
    s.expect(re.escape(PROMPT))
    reply = s.command("\x1b[A\x1b[A")  # "quit", then the line before it
    assert reply.endswith("\n42\n"), reply
    return s


def history_refused(make, state):
    """A history file that is a symbolic link (to a file of someone else's
    choosing) or a FIFO is refused with one line, and the session goes on
    without history: the link's target is left as it was."""
    path = os.path.join(state, "tavrin", "history")
    victim = os.path.join(state, "victim")
    for kind in ("link", "fifo"):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.lexists(path):
            os.unlink(path)
        if kind == "link":
            with open(victim, "w") as f:
                f.write("not yours\n")
            os.chmod(victim, 0o644)
            os.symlink(victim, path)
            why = "is a symbolic link"
        else:
            os.mkfifo(path, 0o600)
            why = "is not a regular file"
        s = make()
        first = s.expect(re.escape(PROMPT))
        line = f"tavrin: history off for this session: {path} {why}\n"
        assert first.count("history off") == 1 and line in first, (kind, first)
        s.command("print 40 + 2")
        assert s.quit() == 0, kind
        if kind == "link":
            with open(victim) as f:
                assert f.read() == "not yours\n", "the link's target was written"
            assert os.stat(victim).st_mode & 0o777 == 0o644, "the link's target changed mode"
            assert os.path.islink(path), "the link was replaced"
        os.unlink(path)
    return s


def sigint_through_pipe(s):
    running_spin(s)
    s.interrupt()
    s.expect(r"Paused at \S+Program\.cs:2[4-7] in Work\.Spin\(\)\n")
    s.expect(re.escape(PROMPT))
    s.send("continue\n")
    running_spin(s)
    s.interrupt()
    s.expect(r"Paused at \S+Program\.cs:2[4-7] in Work\.Spin\(\)\n")
    s.expect(re.escape(PROMPT))


def threads(s):
    """info threads names the workers and marks the stopped one; thread N
    switches frames and locals to another thread; bad numbers change nothing."""
    s.expect(r"Paused at \S+Program\.cs:87 in Workers\.Body\(\)\n")
    s.expect(re.escape(PROMPT))
    listing = s.command("info threads")
    current = re.search(r'^\* (\d+)  Thread \d+ "worker-2"  Workers\.Body\(\) at \S+:87$', listing, re.M)
    other = re.search(r'^  (\d+)  Thread \d+ "worker-1"  Workers\.Body\(\) at \S+:89$', listing, re.M)
    main = re.search(r'^  (\d+)  Thread \d+  Workers\.Run\(\) at \S+:75$', listing, re.M)
    assert current and other and main, listing
    assert "local = 200" in s.command("info locals")
    reply = s.command(f"thread {other.group(1)}")
    assert reply.startswith(f"[Switching to thread {other.group(1)} (worker-1)]\nPaused at "), reply
    assert "local = 100" in s.command("info locals")
    assert "id = 1" in s.command("info args")
    assert s.command("print local + 1").endswith("101\n")
    assert re.search(r"^\* " + other.group(1) + " ", s.command("info threads"), re.M)
    assert s.command("thread 999").endswith("  No thread 999\n")
    assert "local = 100" in s.command("info locals")
    reply = s.command(f"thread {main.group(1)}")
    assert "in Workers.Run()" in reply, reply


def children_of(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(p) for p in f.read().split()]
    return found


def terminal_closed(s):
    """The terminal going away ends tavrin as the end of input does, and the
    program with it."""
    s.expect(re.escape(PROMPT))
    targets = children_of(s.pid)
    assert targets, "no program running under tavrin"
    os.close(s.fd)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if os.waitpid(s.pid, os.WNOHANG)[0]:
            break
        time.sleep(0.05)
    else:
        raise AssertionError("tavrin did not end with its terminal")
    # Orphans come to this process (a subreaper): the program must end too.
    while time.monotonic() < deadline:
        try:
            while os.waitpid(-1, os.WNOHANG)[0]:
                pass
        except ChildProcessError:
            pass
        if not any(os.path.exists(f"/proc/{t}") for t in targets):
            return "ended"
        time.sleep(0.05)
    raise AssertionError(f"the program {targets} outlived the terminal")


def completion(s):
    """Tab completes a command, an info subcommand, a file name, a method, a
    local and a member after a dot, and an exception type; a second Tab
    lists the choices; a path that cannot be read offers nothing. Stopped in
    Shapes.Run where box (a Box<string>, Count 1) is in scope."""
    stop, after = s.lines["area"] + 4, s.lines["area"] + 5
    s.expect(re.escape(PROMPT))
    assert f"1. Program.cs:{stop}" in s.command("inf\tb\t"), "info subcommand"
    assert f"Temporary breakpoint 2 at Program.cs:{after}" in s.command(f"tbreak Program.c\t{after}"), "file name"
    assert "Breakpoint 3 at Shapes.Area" in s.command("break Shapes.Ar\t"), "method name"
    assert "Box<string> { Count = 1 }" in s.command("print bo\t"), "local"
    assert re.search(r"\n1\n$", s.command("print box.Co\t")), "member after a dot"
    assert re.search(r"Catchpoint \d+: throw System\.InvalidOperationException\n",
                     s.command("catch throw System.InvalidOp\t")), "exception type"
    assert re.search(r"\n   *No breakpoint 9\n$", s.command("dele\t9")), "command"
    # A second Tab lists what the word can become, then the line is as it was.
    s.send("info \t\t")
    listed = s.expect(r"watchpoints.*\n.*info $")
    for word in ("args", "breakpoints", "locals", "threads"):
        assert word in listed, f"{word} not listed in {listed!r}"
    s.send("\x15")  # drop the line
    # Nothing to offer: the line stays as typed.
    reply = s.command("print box..C\t\t")
    assert "box..C" in reply and "Count" not in reply, reply


# name: (tavrin options, program arguments, at a terminal, test)
SCENARIOS = {
    "pause_in_loop": ([], ["spin"], True, pause_in_loop),
    "interrupt_at_prompt": (["--break", "Program.cs:45"], [], True, interrupt_at_prompt),
    "interrupt_during_next": (["--break", "Program.cs:33"], ["long"], True, interrupt_during_next),
    "recall_and_repeat": (["--break", "Program.cs:45"], [], True, recall_and_repeat),
    "history_across_sessions": (["--break", "Program.cs:45"], [], True, None),
    "history_refused": (["--break", "Program.cs:45"], [], True, "refused"),
    "sigint_through_pipe": ([], ["spin"], False, sigint_through_pipe),
    "threads": ([], ["threads"], False, threads),
    "terminal_closed": (["--break", "Program.cs:45"], [], True, terminal_closed),
    "completion": (["--break", "Program.cs:$LINE(area+4)"], ["methods"], True, completion),
}


def main():
    tavrin, src_root, work = sys.argv[1:4]
    names = sys.argv[4:] or list(SCENARIOS)
    prog_dir = os.path.join(work, "Everyday")
    run_case.copy_program(run_case.find_program(src_root, "Everyday"), prog_dir)
    dll = run_case.build_program(prog_dir)
    state = tempfile.mkdtemp(prefix="tavrin-state-")
    env = dict(os.environ, TERM="xterm", XDG_STATE_HOME=state,
               DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1")
    markers = run_case.find_markers(prog_dir)
    run_case.become_subreaper()
    failed = []
    try:
        for name in names:
            opts, prog_args, terminal, test = SCENARIOS[name]

            def make():
                session = Session(tavrin, dll, ([run_case.expand_lines(o, markers) for o in opts], prog_args),
                                  env, terminal)
                session.lines = {marker: line for marker, (_, line) in markers.items()}
                return session
            s = None
            try:
                if test is None:
                    s = history_across_sessions(make)
                    code = s.quit()
                elif test == "refused":
                    s = history_refused(make, state)
                    code = 0
                else:
                    s = make()
                    code = 0 if test(s) == "ended" else s.quit()
                assert code == 0, f"exit status {code}"
                print(f"ok {name}")
            except AssertionError as e:
                failed.append(name)
                print(f"FAILED {name}: {e}")
                if s:
                    try:
                        os.kill(s.pid, signal.SIGKILL)
                        os.waitpid(s.pid, 0)
                    except (ProcessLookupError, ChildProcessError):
                        pass
        path = os.path.join(state, "tavrin", "history")
        if "history_across_sessions" in names:
            mode = os.stat(path).st_mode & 0o777
            if mode != 0o600:
                failed.append("history mode")
                print(f"FAILED history file mode {oct(mode)}")
    finally:
        shutil.rmtree(state, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
