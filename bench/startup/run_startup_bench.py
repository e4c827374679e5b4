#!/usr/bin/env python3
"""Start-up, memory and quit figures of the shell against a bare GTK+WebKitGTK
program that shows the same loading page.

Run inside a display, session bus and Secret Service, for example:
    tests/support/with-session --keyring bench/startup/run_startup_bench.py build [runs]
(runs 0: the loading page's cost only).

Figures (medians over the runs):
  bootstrap ratio  exec -> loading page finished (shell, runtime never ready)
                   / exec -> first finished load (bare program)       target <= 1.15
  runtime ratio    exec -> runtime page finished (fixture ready at once)
                   / the bare program's first finished load           target <= 1.3
  memory ratio     resident memory of the shell with the runtime page shown
                   / the bare program's with its page shown           target <= 1.15
  quit             close request of the main window -> process exit  target <= 200 ms
  second launch    exec of a second launch -> its exit after the hand-over  target <= 150 ms

The loading page's cost, the shell (runtime never ready) beside the bare
program with the same page at the same size, and the bare program without
the engine's compositing; over 10 s once the page has been shown for 2 s:
  UI + web         CPU of the UI process and its web process, ms per s
  X server         CPU of this session's X server, ms per s     target <= 60
  main-loop gap    longest gap of each 250-ms window of the main loop
                   (its probe, LUMOVANE_TEST_MAIN_LOOP_PROBE): median, and
                   the figure 9 of 10 windows stay at or under   target <= 50 ms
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


def second_launches(env, count):
    times = []
    for _ in range(count):
        start = time.monotonic()
        subprocess.run([shell_bin], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        times.append((time.monotonic() - start) * 1000.0)
    return times


def shell_env(root, fixture_mode):
    env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), LUMOVANE_STARTUP_TRACE=os.path.join(root, "trace.jsonl"),
               LUMOVANE_FIXTURE_MODE=fixture_mode, NO_AT_BRIDGE="1")
    os.makedirs(env["HOME"])
    return env


def shell_run(fixture_mode, phase, measure_memory_and_quit, second=None):
    root = tempfile.mkdtemp(prefix="lumovane-bench-")
    env = shell_env(root, fixture_mode)
    trace = env["LUMOVANE_STARTUP_TRACE"]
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


def cpu_ms(pid):
    """User and system CPU of a process so far, in ms; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def processes(name, parent):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm.startswith(name) and parent_of(int(entry)) == parent:
            found.append(int(entry))
    return found


def percentile(values, share):
    """The smallest value that `share` of the values are at or under."""
    ordered = sorted(values)
    return ordered[max(0, -(-len(ordered) * share // 10) - 1)] if ordered else float("nan")


def page_cost(argv, env, loaded, probe):
    """CPU per second of the program and its web process and of the X server,
    and its main loop's gaps, over 10 s once its page has been shown for 2 s."""
    # The session's X server is the one with_session started beside this script.
    xserver = next(iter(processes("Xvfb", os.getppid())), None)
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if not loaded(proc):
            return None
        time.sleep(2.0)
        watched = [proc.pid] + processes("WebKitWebProces", proc.pid)
        begin = time.monotonic()
        ui0 = [cpu_ms(p) or 0.0 for p in watched]
        x0 = cpu_ms(xserver) if xserver else None
        time.sleep(10.0)
        span = time.monotonic() - begin
        ui = sum((cpu_ms(p) or u) - u for p, u in zip(watched, ui0)) / span
        x = (cpu_ms(xserver) - x0) / span if x0 is not None else float("nan")
        end_us = time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000
        start_us = end_us - int(span * 1e6)
        gaps = []
        with open(probe) as f:
            for line in f:
                at, longest = (int(v) for v in line.split())
                if start_us + 250000 <= at <= end_us:
                    gaps.append(longest / 1000.0)
        return ui, x, statistics.median(gaps) if gaps else float("nan"), percentile(gaps, 9)
    finally:
        proc.kill()
        proc.wait()


def shell_page_cost():
    root = tempfile.mkdtemp(prefix="lumovane-bench-")
    env = shell_env(root, "never-listen")
    env["LUMOVANE_TEST_MAIN_LOOP_PROBE"] = probe = os.path.join(root, "probe.txt")

    def loaded(proc):
        return wait_for(lambda: phase_time(env["LUMOVANE_STARTUP_TRACE"], proc.pid, "bootstrap_page_finished"), 60)

    try:
        return page_cost([shell_bin], env, loaded, probe)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def bare_page_cost(extra_env):
    root = tempfile.mkdtemp(prefix="lumovane-bench-")
    probe = os.path.join(root, "probe.txt")
    env = dict(os.environ, NO_AT_BRIDGE="1", LUMOVANE_TEST_MAIN_LOOP_PROBE=probe, **extra_env)
    try:
        return page_cost([bare_bin, "--stay"], env, lambda proc: proc.stdout.readline().startswith("loaded"), probe)
    finally:
        shutil.rmtree(root, ignore_errors=True)


def print_page_cost(what, figures):
    if figures is None:
        print(f"loading page, {what}: the page never finished loading")
        return
    ui, x, gap, gap9 = figures
    print(f"loading page, {what + ':':32} UI + web {ui:6.1f} ms/s, X server {x:6.1f} ms/s (target <= 60), "
          f"main-loop gap median {gap:6.1f} ms, 9 of 10 <= {gap9:6.1f} ms (target <= 50)")


if runs > 0:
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

print_page_cost("shell", shell_page_cost())
print_page_cost("bare window", bare_page_cost({}))
print_page_cost("bare window without compositing", bare_page_cost({"WEBKIT_DISABLE_COMPOSITING_MODE": "1"}))
