#!/usr/bin/env python3
"""Values of an ASP.NET handler as an IDE shows them: the program serves a
minimal API on 127.0.0.1 (the urls given with --urls), the test asks it for
/widgets?q=widgets, tavrin stops in the handler, and the context, request,
query values and caller's address show their [DebuggerDisplay] and
ToString() texts, the request its proxy or properties in tree; with
evaluation off the field views, and the request then completes.

usage: views_web.py <tavrin> <source root> <work dir>
"""
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_case  # noqa: E402

PROMPT = b"(pellux) "
TIMEOUT = float(os.environ.get("TAVRIN_E2E_TIMEOUT", "90"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Session:
    def __init__(self, argv, cwd):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, cwd=cwd)
        self.buf = b""
        self.lock = threading.Lock()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        while True:
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                return
            with self.lock:
                self.buf += chunk

    def wait_for(self, text, timeout=TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                at = self.buf.find(text)
                if at >= 0:
                    out, self.buf = self.buf[:at], self.buf[at + len(text):]
                    return out.decode("utf-8", "replace")
            if self.proc.poll() is not None:
                break
            time.sleep(0.0005)
        with self.lock:
            sys.exit(f"no {text!r} within {timeout}s; output so far:\n" + self.buf.decode("utf-8", "replace"))

    def command(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        return self.wait_for(PROMPT)


def main():
    tavrin, src_root, work = sys.argv[1:4]
    prog = os.path.join(work, "ViewsWeb")
    run_case.copy_program(os.path.join(src_root, "tests/e2e/programs/ViewsWeb"), prog)
    dll = run_case.build_program(prog)
    handler = run_case.find_markers(prog)["handler"][1]
    port = free_port()
    url = f"http://127.0.0.1:{port}"
    s = Session([tavrin, "--break", f"Program.cs:{handler}", "--", "dotnet", dll, "--urls", url], prog)
    s.wait_for(b"listening")
    reply = {}

    def ask():
        try:
            asked = urllib.request.Request(url + "/widgets?q=widgets", headers={"X-Trace": "t1"})
            with urllib.request.urlopen(asked, timeout=TIMEOUT * 2) as r:
                reply["body"] = r.read().decode()
        except OSError as e:
            reply["error"] = str(e)

    asker = threading.Thread(target=ask)
    asker.start()
    s.wait_for(PROMPT)
    failures = []

    def expect(command, *wanted, absent=()):
        got = s.command(command)
        for w in wanted:
            if w not in got:
                failures.append(f"{command}: no {w!r} in:\n{got}")
        for a in absent:
            if a in got:
                failures.append(f"{command}: {a!r} should not show in:\n{got}")
        return got

    s.command("set display-timeout unlimited")
    expect("locals",
           'ctx = DefaultHttpContext {',
           'GET',
           '/widgets',
           'query = StringValues {"widgets"}',
           'remote = IPAddress {127.0.0.1}',
           absent=("{?}", "_features"))
    expect("print ctx.Connection.RemoteIpAddress", "IPAddress {127.0.0.1}")
    expect("print request.Query[\"q\"]", "StringValues {\"widgets\"}")
    # Members the headers have through the interface IHeaderDictionary: its
    # indexer, ContainsKey, and a default interface property.
    expect("print request.Headers[\"X-Trace\"]", "StringValues {\"t1\"}")
    expect("print ctx.Request.Headers.ContainsKey(\"X-Trace\")", "true")
    expect("print request.Headers.ContainsKey(\"X-None\")", "false")
    expect("print request.Headers.UserAgent", "Python-urllib")
    # A service by its type argument, through an extension method of the
    # service provider; StringValues passed where a string goes, through its
    # implicit conversion (string over object, as C# binds it).
    expect("print ctx.RequestServices.GetRequiredService<IHostEnvironment>().ApplicationName", '"ViewsWeb"')
    expect("print string.Concat(request.Query[\"q\"], \"!\")", '"widgets!"')
    expect("print request.Query[\"q\"] == \"widgets\"", "true")
    tree = expect("tree request", "request = DefaultHttpRequest {", ".Method = \"GET\"", ".Path = ", "widgets")
    if "_features" in tree.split("Raw View")[0]:
        failures.append("tree request: private fields before the Raw View:\n" + tree)
    expect("set eval off", "Function evaluation off")
    expect("locals", "ctx = DefaultHttpContext { _features", "remote = IPAddress { _addressOrScopeId = 16777343",
           absent=("{127.0.0.1}",))
    s.proc.stdin.write(b"continue\n")
    s.proc.stdin.flush()
    asker.join(TIMEOUT)
    if reply.get("body") != "found widgets for 127.0.0.1":
        failures.append(f"the request did not complete as it would without the debugger: {reply}")
    s.proc.stdin.write(b"kill\nquit\n")
    s.proc.stdin.flush()
    try:
        s.proc.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        s.proc.kill()
    if failures:
        sys.exit("\n\n".join(failures))
    print("ok")


if __name__ == "__main__":
    main()
