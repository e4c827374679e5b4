#!/usr/bin/env python3
"""The real second launch of the built program against a bare bus call of the
same hand-over.

Run inside a display, session bus and Secret Service, for example:
    tests/support/with-session --keyring bench/services/run_second_launch_bench.py build [rounds]

A primary shell runs in a private home with the fixture runtime ready at
once. Then, alternating for the given rounds (15 unless told): the program
`lumovane-desktop` launched again with a sign-in link, from exec to its exit
after the hand-over; and `gdbus call` of ExecuteCallback with the same
argument list and working directory. Figures (medians):
  second launch    exec -> exit of the launch
  gdbus call       exec -> exit of gdbus
  ratio            second launch / gdbus call             target <= 2
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from startup_trace import phase_time  # noqa: E402

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 15
program = os.path.join(build, "lumovane-desktop")
link = "lumovane://auth/callback?code=abc&state=xyz"
bus_name = "com.lumovane.desktop.SingleInstance"
object_path = "/com/lumovane/desktop/SingleInstance"
method = "org.SingleInstance.DBus.ExecuteCallback"


def variant_text(text):
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def timed(argv, env):
    start = time.monotonic()
    done = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return (time.monotonic() - start) * 1000.0, done.returncode


root = tempfile.mkdtemp(prefix="lumovane-bench-")
env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
           XDG_CONFIG_HOME=os.path.join(root, "config"), LUMOVANE_STARTUP_TRACE=os.path.join(root, "trace.jsonl"),
           NO_AT_BRIDGE="1")
os.makedirs(env["HOME"])
primary = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    deadline = time.monotonic() + 120
    while phase_time(env["LUMOVANE_STARTUP_TRACE"], primary.pid, "runtime_page_finished") is None:
        if time.monotonic() > deadline or primary.poll() is not None:
            sys.exit("the primary shell did not show its runtime page")
        time.sleep(0.05)
    # The launches are timed without the trace, as users start the program.
    quiet = {k: v for k, v in env.items() if k != "LUMOVANE_STARTUP_TRACE"}
    gdbus = ["gdbus", "call", "--session", "--dest", bus_name, "--object-path", object_path, "--method", method,
             "[" + variant_text(program) + ", " + variant_text(link) + "]", variant_text(os.getcwd())]
    launches, calls = [], []
    for _ in range(rounds):
        elapsed, code = timed([program, link], quiet)
        if code != 0:
            sys.exit(f"the second launch exited with {code}")
        launches.append(elapsed)
        elapsed, code = timed(gdbus, quiet)
        if code != 0:
            sys.exit(f"gdbus call exited with {code}")
        calls.append(elapsed)
    if primary.poll() is not None:
        sys.exit("the primary shell ended during the launches")
finally:
    if primary.poll() is None:
        primary.kill()
    primary.wait()
    shutil.rmtree(root, ignore_errors=True)

launch, call = statistics.median(launches), statistics.median(calls)
print(f"second launch exec to exit:       {launch:7.1f} ms (median of {rounds}; {min(launches):.1f} to {max(launches):.1f})")
print(f"gdbus call of the same hand-over: {call:7.1f} ms (median of {rounds}; {min(calls):.1f} to {max(calls):.1f})")
print(f"second launch / gdbus call:       {launch / call:7.2f} (target <= 2) {'ok' if launch <= 2 * call else 'OVER'}")
