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

Lines of the program are named by markers: a line whose comment ends in
"@name" ("x = 1; // @name") is $LINE(name) in the case, in the expected
transcript and in the program's own script files, and $LINE(name+2) the line
two below it; a listing line of the transcript starts with $LINE(...) in
place of its right-aligned number. So a case does not change when lines are
added above the ones it is about: with TAVRIN_E2E_SHIFT=1 every program is
copied with a blank line inserted at the top of each source file, and every
case must still pass. A case about the first lines of a file says
"shift: no".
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
# A switch to a pool thread, or back to the main thread (thread 1, no name):
# an async continuation may run on either, as the scheduler has it.
POOL_SWITCH = re.compile(r"\[Switching to thread (\d+ \((\.NET TP Worker|\.NET Long Running Task|NUnit\.Fw\.\w+)\)|1)\]\n")
# A test runner's report says how long the run took.
RUN_DURATION = re.compile(r"Duration: [0-9.]+ m?s\b")
RUN_TIMES = re.compile(r"\[\d+ m?s\]|\[xUnit\.net \d\d:\d\d:\d\d\.\d\d\]")
STEP_TIMEOUT = float(os.environ.get("TAVRIN_E2E_TIMEOUT", "90"))
# The first reply may wait on a dotnet build of the project, which a machine
# busy with other builds can stretch to minutes.
START_TIMEOUT = 4 * STEP_TIMEOUT


def reply_deadline(prompts):
    """The deadline for the reply that brings the prompts-th prompt."""
    return time.monotonic() + (START_TIMEOUT if prompts <= 1 else STEP_TIMEOUT)
SHIFT = os.environ.get("TAVRIN_E2E_SHIFT") == "1"
MARKER = re.compile(r"//(?:.*\s)?@([A-Za-z_]\w*)\s*$")
LINE_REF = re.compile(r"\$LINE\(([A-Za-z_]\w*)([+-]\d+)?\)")
LISTING_REF = re.compile(r"^\$LINE\(([A-Za-z_]\w*)([+-]\d+)?\)(?=  )", re.M)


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


def source_files(folder):
    for base, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d not in ("bin", "obj", "out"))
        for f in sorted(files):
            yield os.path.join(base, f)


def shift_sources(folder):
    """Inserts a blank line at the top of every C# file (after a byte order
    mark, with the file's own line ending)."""
    for path in source_files(folder):
        if not path.endswith(".cs"):
            continue
        with open(path, "rb") as f:
            data = f.read()
        bom = b"\xef\xbb\xbf" if data.startswith(b"\xef\xbb\xbf") else b""
        eol = b"\r\n" if b"\r\n" in data else b"\n"
        with open(path, "wb") as f:
            f.write(bom + eol + data[len(bom):])


def find_markers(folder):
    """Every "@name" marker of the program's C# files: name -> (file name,
    line number)."""
    markers = {}
    for path in source_files(folder):
        if not path.endswith(".cs"):
            continue
        with open(path, encoding="utf-8-sig", errors="replace", newline="") as f:
            for number, text in enumerate(f.read().split("\n"), 1):
                m = MARKER.search(text.rstrip("\r"))
                if m:
                    if m.group(1) in markers:
                        sys.exit(f"marker @{m.group(1)} twice in {folder}")
                    markers[m.group(1)] = (os.path.basename(path), number)
    return markers


def line_of(markers, m):
    if m.group(1) not in markers:
        sys.exit(f"no marker @{m.group(1)} in the program")
    return markers[m.group(1)][1] + int(m.group(2) or 0)


NEAR = 12
FILE_LINE = re.compile(r"([\w.-]+\.cs):(\d+)\b", re.I)
NO_CODE = re.compile(r"(line )(\d+)( in ([\w.-]+\.cs))", re.I)
LISTING_HEAD = re.compile(r"^(?:\(pellux\) )*([\w.-]+\.cs)$", re.I)
LISTING_LINE = re.compile(r"^ *(\d+)(?=  (?:\u25b6 |  ))")


def marker_for(markers, file, line):
    """$LINE(...) for a line of a file: its own marker, else the nearest one
    of the same file within NEAR lines; None where there is none."""
    best = None
    for name, (f, n) in markers.items():
        if f.lower() == file.lower() and abs(line - n) <= NEAR:
            if best is None or abs(line - n) < abs(line - best[1]):
                best = (name, n)
    if best is None:
        return None
    k = line - best[1]
    return "$LINE(%s%s)" % (best[0], "" if k == 0 else "%+d" % k)


def unexpand_lines(text, markers):
    """The reverse of expand_lines, for TAVRIN_E2E_UPDATE: line numbers of the
    program's files written as markers where one is near."""
    def at(file, number, literal):
        return marker_for(markers, file, int(number)) or literal
    out, listing = [], None
    for line in text.split("\n"):
        head = LISTING_HEAD.match(line)
        m = LISTING_LINE.match(line)
        if head:
            listing = head.group(1)
        elif m and listing:
            line = at(listing, m.group(1), m.group(0)) + line[m.end():]
        else:
            listing = None
        line = FILE_LINE.sub(lambda m: m.group(1) + ":" + at(m.group(1), m.group(2), m.group(2)), line)
        line = NO_CODE.sub(lambda m: m.group(1) + at(m.group(4), m.group(2), m.group(2)) + m.group(3), line)
        out.append(line)
    return "\n".join(out)


def expand_lines(text, markers):
    """$LINE(name+k) -> the line number; at the start of a listing line, the
    number right-aligned as listings show it."""
    text = LISTING_REF.sub(lambda m: "%4d" % line_of(markers, m), text)
    return LINE_REF.sub(lambda m: str(line_of(markers, m)), text)


def expand_scripts(folder, markers):
    """The program's own script files may name lines by marker too."""
    for path in source_files(folder):
        if path.endswith(".txt"):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            if "$LINE(" in text:
                with open(path, "w", encoding="utf-8") as f:
                    f.write(expand_lines(text, markers))


def copy_program(src, dst, shift=False):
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
            if shift:
                shift_sources(dst)
            expand_scripts(dst, find_markers(dst))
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
    shift = SHIFT and header.get("shift", "yes") != "no"
    if shift:
        prog_dir = os.path.join(work, "shifted", program) if program else work
    if prog_src:
        copy_program(prog_src, prog_dir, shift)
    # From the program's own folder: a case's prepare step may delete sources
    # in the copy.
    markers = find_markers(prog_src) if prog_src else {}
    if shift:
        markers = {name: (f, n + 1) for name, (f, n) in markers.items()}
    bin_dir = os.path.dirname(os.path.abspath(tavrin))

    def expand(text):
        return expand_lines(text.replace("$SRC", prog_dir).replace("$BIN", bin_dir), markers)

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
            buf, ok = read_until(proc, fd, buf, i + 1, reply_deadline(i + 1))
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
            buf, ok = read_until(proc, fd, buf, len(commands) + 1, reply_deadline(len(commands) + 1))
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
        proc.stdin = None  # closed above; communicate() must not flush it again
        try:
            rest, _ = proc.communicate(timeout=START_TIMEOUT if PROMPT not in buf else STEP_TIMEOUT)
            buf += rest or b""
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            ok = False
    got = buf.decode("utf-8", "replace").replace(prog_dir, "$SRC").replace(bin_dir, "$BIN")
    # Which thread runs a continuation (a pool thread, or the main thread),
    # and so whether a stop switches threads, is up to the scheduler.
    got = POOL_SWITCH.sub("", got)
    got = RUN_DURATION.sub("Duration: $TIME", got)
    got = RUN_TIMES.sub("[$TIME]", got)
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
            f.write(unexpand_lines(got, markers))
    with open(expected_path, encoding="utf-8") as f:
        expected = expand_lines(f.read(), markers)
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
