#!/usr/bin/env python3
"""Start-up, memory and quit figures of the shell against a bare GTK+WebKitGTK
program that shows the same loading page.

Run inside a display, session bus and Secret Service, for example:
    tests/support/with-session --keyring bench/startup/run_startup_bench.py build [runs]

Figures (medians over the runs):
  bootstrap ratio  exec -> loading page finished (shell, runtime never ready)
                   / exec -> first finished load (bare program)       target <= 1.15
  runtime ratio    exec -> runtime page finished (fixture ready at once)
                   / the bare program's first finished load           target <= 1.3
  memory ratio     resident memory of the shell with the runtime page shown
                   / the bare program's with its page shown           target <= 1.15
  quit             close request of the main window -> process exit  target <= 200 ms
  second launch    exec of a second launch -> its exit after the hand-over  target <= 150 ms
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 9
shell_bin = os.path.join(build, "lumovane-desktop")
bare_bin = os.path.join(build, "bench/startup/bare_loading_page")
window_tool = os.path.join(build, "tests/e2e/shell/x11_window_tool")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def wait_for(predicate, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = predicate()
        if value is not None:
            return value
        time.sleep(0.005)
    return None


def bare_run():
    start = time.time_ns() // 1000
    proc = subprocess.Popen([bare_bin, "--stay"], stdout=subprocess.PIPE, text=True,
                            env=dict(os.environ, NO_AT_BRIDGE="1"))
    line = proc.stdout.readline()
    loaded = int(line.split()[1])
    time.sleep(1.0)
    rss = rss_kib(proc.pid)
    proc.kill()
    proc.wait()
    return (loaded - start) / 1000.0, rss


def phase_time(trace, pid, phase):
    try:
        with open(trace) as f:
            for line in f:
                record = json.loads(line)
                if record["startup_id"].startswith(f"{pid}-") and record["phase"] == phase:
                    return record["unix_us"]
    except (OSError, ValueError):
        return None
    return None


def second_launches(env, count):
    times = []
    for _ in range(count):
        start = time.monotonic()
        subprocess.run([shell_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.monotonic() - start) * 1000.0)
    return times


def shell_run(fixture_mode, phase, measure_memory_and_quit, second=None):
    root = tempfile.mkdtemp(prefix="lumovane-bench-")
    trace = os.path.join(root, "trace.jsonl")
    env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), LUMOVANE_STARTUP_TRACE=trace,
               LUMOVANE_FIXTURE_MODE=fixture_mode, NO_AT_BRIDGE="1")
    os.makedirs(env["HOME"])
    start = time.time_ns() // 1000
    proc = subprocess.Popen([shell_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finished = wait_for(lambda: phase_time(trace, proc.pid, phase), 60)
    rss = quit_ms = None
    if finished is not None and measure_memory_and_quit:
        time.sleep(1.0)
        rss = rss_kib(proc.pid)
        if second is not None:
            second.extend(second_launches(env, 5))
        closed = time.monotonic()
        subprocess.run([window_tool, "close", "Lumovane"], check=False)
        try:
            proc.wait(timeout=20)
            quit_ms = (time.monotonic() - closed) * 1000.0
        except subprocess.TimeoutExpired:
            pass
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    shutil.rmtree(root, ignore_errors=True)
    elapsed = None if finished is None else (finished - start) / 1000.0
    return elapsed, rss, quit_ms


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


bare_times, bare_rss, boot_times, runtime_times, shell_rss, quits, seconds = [], [], [], [], [], [], []
for _ in range(runs):
    t, rss = bare_run()
    bare_times.append(t)
    bare_rss.append(rss)
    boot, _, _ = shell_run("never-listen", "bootstrap_page_finished", False)
    boot_times.append(boot)
    page, rss, quit_ms = shell_run("", "runtime_page_finished", True, seconds)
    runtime_times.append(page)
    shell_rss.append(rss)
    quits.append(quit_ms)

b = median(bare_times)
print(f"bare first finished load:        {b:8.1f} ms (median of {runs})")
print(f"shell loading page finished:     {median(boot_times):8.1f} ms  ratio {median(boot_times) / b:.3f} (target <= 1.15)")
print(f"shell runtime page finished:     {median(runtime_times):8.1f} ms  ratio {median(runtime_times) / b:.3f} (target <= 1.3)")
print(f"resident memory bare / shell:    {median(bare_rss) / 1024:8.1f} / {median(shell_rss) / 1024:.1f} MiB"
      f"  ratio {median(shell_rss) / median(bare_rss):.3f} (target <= 1.15)")
print(f"quit to exit:                    {median(quits):8.1f} ms (target <= 200)")
print(f"second launch exec to exit:      {median(seconds):8.1f} ms (target <= 150)")
