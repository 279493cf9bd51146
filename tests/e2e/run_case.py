#!/usr/bin/env python3
"""Runs one end-to-end case: a C# program, the tavrin options, the commands,
and the expected transcript.

usage: run_case.py <tavrin> <source root> <work dir> <case file>

The program folder (examples/<name> or tests/e2e/programs/<name>) is copied
into the work dir and built there once (again when its sources change); tavrin is started on it and every
command is sent only after the prompt has appeared, so that commands are
executed in order and the transcript is stable. The transcript is compared
with <case>.expected after the program copy's path is replaced with $SRC
($SRC and $BIN in the options and the commands stand for the same paths).
"""
import fcntl
import os
import re
import select
import shlex
import shutil
import subprocess
import sys
import time

PROMPT = b"(pellux) "
POOL_SWITCH = re.compile(r"\[Switching to thread \d+ \(\.NET TP Worker\)\]\n")
STEP_TIMEOUT = float(os.environ.get("TAVRIN_E2E_TIMEOUT", "90"))


def parse_case(path):
    header, commands, in_commands = {}, [], False
    with open(path, encoding="utf-8") as f:
        for raw in f.read().split("\n"):
            if in_commands:
                commands.append(raw)
            elif raw.strip() == "---":
                in_commands = True
            elif raw.strip() and not raw.lstrip().startswith("#"):
                key, _, value = raw.partition(":")
                header[key.strip()] = value.strip()
    while commands and commands[-1] == "":
        commands.pop()
    return header, commands


def find_program(src_root, name):
    for base in ("examples", "tests/e2e/programs"):
        p = os.path.join(src_root, base, name)
        if os.path.isdir(p):
            return p
    sys.exit(f"program {name} not found")


def source_digest(folder):
    """A digest of a program's sources, so that a copy of older ones is made again."""
    import hashlib
    h = hashlib.sha256()
    for base, dirs, files in sorted(os.walk(folder)):
        dirs[:] = sorted(d for d in dirs if d not in ("bin", "obj"))
        for f in sorted(files):
            h.update(os.path.relpath(os.path.join(base, f), folder).encode())
            with open(os.path.join(base, f), "rb") as fh:
                h.update(fh.read())
    return h.hexdigest()


def copy_program(src, dst):
    """Copies the program once per work dir (again when its sources changed),
    with a lock so parallel cases share it."""
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(dst + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = os.path.join(dst, ".copied")
        digest = source_digest(src)
        try:
            with open(stamp) as f:
                fresh = f.read() == digest
        except OSError:
            fresh = False
        if not fresh:
            shutil.rmtree(dst, ignore_errors=True)
            shutil.copytree(src, dst, ignore=shutil.ignore_patterns("bin", "obj"))
            with open(stamp, "w") as f:
                f.write(digest)


def build_program(dst):
    """Builds the program copy once; returns the main assembly's path."""
    with open(dst + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        out = os.path.join(dst, "out")
        stamp = os.path.join(dst, ".built")
        if not os.path.exists(stamp):
            projects = sorted(p for p in os.listdir(dst) if p.endswith(".csproj"))
            if not projects:
                sys.exit(f"no project in {dst}")
            r = subprocess.run(["dotnet", "build", os.path.join(dst, projects[0]), "-nologo",
                                "-v", "q", "-clp:NoSummary", "-o", out],
                               stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("build failed:\n" + r.stdout + r.stderr)
            with open(stamp, "w") as f:
                f.write(os.path.splitext(projects[0])[0])
        with open(stamp) as f:
            return os.path.join(out, f.read().strip() + ".dll")


def prepare_program(dst, command):
    """Runs the case's prepare command (a shell line) in the built program's
    folder, once: a case that moves or deletes files has a program of its own."""
    with open(dst + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        stamp = os.path.join(dst, ".prepared")
        if not os.path.exists(stamp):
            r = subprocess.run(command, shell=True, cwd=dst, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("prepare failed:\n" + r.stdout + r.stderr)
            open(stamp, "w").close()


def read_until(proc, fd, buf, want_prompts, deadline):
    """Reads stdout until it holds want_prompts prompts or the process ends."""
    while buf.count(PROMPT) < want_prompts:
        left = deadline - time.monotonic()
        if left <= 0:
            return buf, False
        ready, _, _ = select.select([fd], [], [], left)
        if not ready:
            continue
        chunk = os.read(fd, 65536)
        if not chunk:
            return buf, True
        buf += chunk
    return buf, True


def become_subreaper():
    """Orphans of tavrin (a target it failed to end) become our children."""
    import ctypes
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def leftover_children(timeout):
    """Waits for orphaned processes to end; returns the pids still alive."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            while os.waitpid(-1, os.WNOHANG)[0] != 0:
                pass
        except ChildProcessError:
            return []
        left = []
        for task in os.listdir("/proc/self/task"):
            with open(f"/proc/self/task/{task}/children") as f:
                left += [int(p) for p in f.read().split()]
        if not left:
            return []
        if time.monotonic() > deadline:
            for pid in left:
                try:
                    os.kill(pid, 9)
                except ProcessLookupError:
                    pass
            return left
        time.sleep(0.1)


def describe_hang(pid):
    """What a stuck tavrin and its children are doing, for the failure report."""
    lines = []
    if shutil.which("gdb"):
        r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                           capture_output=True, text=True, timeout=120)
        lines.append(r.stdout[-20000:])
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                for child in f.read().split():
                    with open(f"/proc/{child}/status") as st:
                        state = [l for l in st if l.startswith(("Name", "State"))]
                    lines.append(f"child {child}: {' '.join(x.strip() for x in state)}")
    except OSError:
        pass
    return "\n".join(lines)


def main():
    tavrin, src_root, work, case = sys.argv[1:5]
    header, commands = parse_case(case)
    program = header.get("program", "")
    prog_src = find_program(src_root, program) if program else None
    prog_dir = os.path.join(work, program) if program else work
    if prog_src:
        copy_program(prog_src, prog_dir)
    bin_dir = os.path.dirname(os.path.abspath(tavrin))

    def expand(text):
        return text.replace("$SRC", prog_dir).replace("$BIN", bin_dir)

    args = [expand(a) for a in shlex.split(header.get("args", ""))]
    if header.get("mode", "launch") == "launch":
        dll = build_program(prog_dir)
        args += ["--", "dotnet", dll] + shlex.split(header.get("program_args", ""))
    if header.get("prepare"):
        prepare_program(prog_dir, expand(header["prepare"]))
    env = dict(os.environ)
    for assignment in shlex.split(header.get("env", "")):
        key, _, value = assignment.partition("=")
        env[key] = expand(value)
    env.setdefault("DOTNET_CLI_TELEMETRY_OPTOUT", "1")
    env.setdefault("DOTNET_NOLOGO", "1")
    err_path = os.path.join(work, os.path.basename(case) + ".stderr.txt")
    hang_report = ""
    become_subreaper()
    # tavrin builds a --project in its own folder, so two cases on the same
    # project must not build it at once (MSBuild's obj/ is not shared safely).
    project_lock = open(prog_dir + ".lock", "w") if "--project" in args and program else None
    if project_lock:
        fcntl.flock(project_lock, fcntl.LOCK_EX)
    with open(err_path, "wb") as err:
        proc = subprocess.Popen([tavrin] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=err, cwd=prog_dir, env=env)
        fd = proc.stdout.fileno()
        buf, ok = b"", True
        # "input: all" writes every command at once and closes the input, as
        # a piped script does; the commands of the case are then not waited on.
        if header.get("input") == "all":
            try:
                proc.stdin.write("".join(c + "\n" for c in commands).encode())
                proc.stdin.flush()
            except BrokenPipeError:
                pass
            commands = []
        for i, cmd in enumerate(commands):
            buf, ok = read_until(proc, fd, buf, i + 1, time.monotonic() + STEP_TIMEOUT)
            if not ok or proc.poll() is not None and buf.count(PROMPT) < i + 1:
                break
            try:
                proc.stdin.write(expand(cmd).encode() + b"\n")
                proc.stdin.flush()
            except BrokenPipeError:
                break
        if not ok and proc.poll() is None:
            hang_report = describe_hang(proc.pid)
        # After the last command, wait for its reply (the next prompt or the
        # end), unless the case is about input ending while the target runs.
        if ok and header.get("input") != "all" and header.get("wait_last", "yes") == "yes":
            buf, ok = read_until(proc, fd, buf, len(commands) + 1, time.monotonic() + STEP_TIMEOUT)
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        proc.stdin = None  # closed above; communicate() must not flush it again
        try:
            rest, _ = proc.communicate(timeout=STEP_TIMEOUT)
            buf += rest or b""
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            ok = False
    got = buf.decode("utf-8", "replace").replace(prog_dir, "$SRC").replace(bin_dir, "$BIN")
    # Which pool thread runs a continuation, and so whether a stop switches
    # threads, is up to the thread pool.
    got = POOL_SWITCH.sub("", got)
    with open(err_path, encoding="utf-8", errors="replace") as f:
        stderr_text = f.read().replace(prog_dir, "$SRC").replace(bin_dir, "$BIN")

    failures = []
    left = leftover_children(10)
    if left:
        failures.append(f"processes left behind: {left}")
    if not ok:
        failures.append("timed out waiting for tavrin")
    want_status = int(header.get("exit", "0"))
    if proc.returncode != want_status:
        failures.append(f"exit status {proc.returncode}, expected {want_status}")
    expected_path = os.path.splitext(case)[0] + ".expected"
    if os.environ.get("TAVRIN_E2E_UPDATE") == "1":
        with open(expected_path, "w", encoding="utf-8") as f:
            f.write(got)
    with open(expected_path, encoding="utf-8") as f:
        expected = f.read()
    if got != expected:
        failures.append("transcript differs")
    stderr_expect = os.path.splitext(case)[0] + ".stderr"
    if os.path.exists(stderr_expect):
        with open(stderr_expect, encoding="utf-8") as f:
            for want in (l for l in f.read().split("\n") if l):
                if want not in stderr_text:
                    failures.append(f"stderr lacks: {want}")
    if failures:
        print("FAILED: " + "; ".join(failures))
        print("---- expected\n" + expected + "---- got\n" + got + "---- stderr\n" + stderr_text)
        if hang_report:
            print("---- where tavrin was stuck\n" + hang_report)
        import difflib
        print("".join(difflib.unified_diff(expected.splitlines(True), got.splitlines(True),
                                           "expected", "got")))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
