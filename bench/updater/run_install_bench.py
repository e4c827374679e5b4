#!/usr/bin/env python3
"""Install to restarted window against a cold start of the shell.

Run inside a display, session bus and Secret Service, for example:
    tests/support/with-session --keyring python3 bench/updater/run_install_bench.py build-bench [runs]

The shell runs from an install tree of its own (a copy of the build's
program and runtime). A feed on 127.0.0.1 offers a signed package of the same
program whose runtime start script drops the page script, so that the
restarted shell does not install again.

Figures (medians over the runs):
  cold start   exec -> main window shown (first finished load), with the
               data directory and credential key of an earlier start
  install      the page's install request -> the restarted shell's main
               window shown again                  target <= 1.3 x cold start
"""
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-bench")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
server_bin = os.path.join(build, "bench/updater/update_feed_server")
# The main window is shown after its first finished load: the loading page,
# or the runtime's page when the runtime was ready before that.
FINISHED = ("bootstrap_page_finished", "runtime_page_finished")

PAGE_SCRIPT = ("if (location.pathname === '/') { fetch('/install-requested?' + Date.now()).then(() =>"
               " window.__lumovaneIpc.invoke('desktop_update_install_ready', {}))"
               ".catch((e) => fetch('/report?' + encodeURIComponent(String(e)))); }")

SETTINGS = {"active_profile": "local", "remote_server": None, "show_tray_icon": False, "locale": "en",
            "global_shortcut": None,
            "updates": {"auto_check_enabled": False, "last_check_status": "ready", "ready_version": "99.0.0"}}


def shown_times(trace, pid):
    """The time the main window was shown, for each start-up of `pid` in order."""
    first = {}
    try:
        with open(trace) as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record["startup_id"].startswith(f"{pid}-") and record["phase"] in FINISHED:
                    first.setdefault(record["startup_id"], record["unix_us"])
    except OSError:
        pass
    return sorted(first.values())


def wait_for_shown(trace, proc, start_up, limit):
    """The time of the `start_up`-th showing of the main window of `proc`, or None once it has ended or
    after `limit` seconds."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        times = shown_times(trace, proc.pid)
        if len(times) > start_up:
            return times[start_up]
        if proc.poll() is not None:
            return None
        time.sleep(0.005)
    return None


def make_tree(path):
    os.makedirs(path)
    # The launcher execs the shell beside it.
    for program in ("lumovane-desktop", "lumovane-desktop-shell"):
        shutil.copy2(os.path.join(build, program), path)
    shutil.copytree(os.path.join(build, "desktop-release"), os.path.join(path, "desktop-release"), symlinks=True)


def make_package(root):
    new = os.path.join(root, "new")
    make_tree(new)
    bin_dir = os.path.join(new, "desktop-release", "bin")
    os.rename(os.path.join(bin_dir, "lumovane_desktop"), os.path.join(bin_dir, "fixture"))
    script = os.path.join(bin_dir, "lumovane_desktop")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nunset LUMOVANE_FIXTURE_PAGE_SCRIPT\nexec "$(dirname "$0")/fixture" "$@"\n')
    os.chmod(script, 0o755)
    package = os.path.join(root, "package.tar.gz")
    with tarfile.open(package, "w:gz", compresslevel=6) as tar:
        for name in sorted(os.listdir(new)):
            tar.add(os.path.join(new, name), arcname=name)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(root, "key.pub"), "-s", os.path.join(root, "key.sec")],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    # Signed as the release tool signs: for the version the feed offers.
    subprocess.run(["minisign", "-S", "-s", os.path.join(root, "key.sec"), "-m", package, "-x", package + ".minisig",
                    "-t", "lumovane-desktop 99.0.0"],
                   check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return package


def shell_env(root, extra):
    env = dict(os.environ, HOME=os.path.join(root, "home"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"), LUMOVANE_STARTUP_TRACE=os.path.join(root, "trace.jsonl"),
               NO_AT_BRIDGE="1")
    env.update(extra)
    os.makedirs(env["HOME"], exist_ok=True)
    settings_dir = os.path.join(env["XDG_DATA_HOME"], "com.lumovane.desktop")
    os.makedirs(settings_dir, exist_ok=True)
    with open(os.path.join(settings_dir, "desktop-runtime.json"), "w") as f:
        json.dump(SETTINGS, f)
    return env


def stop(proc):
    if proc.poll() is None:
        proc.kill()
        proc.wait()


def cold_run(base):
    root = tempfile.mkdtemp(prefix="run-", dir=base)
    app = os.path.join(root, "install", "app")
    make_tree(app)
    env = shell_env(root, {})
    # The first start makes the credential key, which the restarted shell
    # of an install already has; the start measured is the second.
    shown = None
    for _ in range(2):
        start = time.time_ns() // 1000
        proc = subprocess.Popen([os.path.join(app, "lumovane-desktop")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        shown = wait_for_shown(env["LUMOVANE_STARTUP_TRACE"], proc, 0, 60)
        proc.terminate()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            stop(proc)
    shutil.rmtree(root, ignore_errors=True)
    return None if shown is None else (shown - start) / 1000.0


def install_run(base, updater_env):
    root = tempfile.mkdtemp(prefix="run-", dir=base)
    app = os.path.join(root, "install", "app")
    make_tree(app)
    requests = os.path.join(root, "requests.txt")
    env = shell_env(root, dict(updater_env, LUMOVANE_FIXTURE_PAGE_SCRIPT=PAGE_SCRIPT,
                               LUMOVANE_FIXTURE_REQUEST_LOG=requests))
    proc = subprocess.Popen([os.path.join(app, "lumovane-desktop")], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    trace = env["LUMOVANE_STARTUP_TRACE"]
    shown_again = wait_for_shown(trace, proc, 1, 90)
    requested = None
    try:
        with open(requests) as f:
            for line in f:
                if line.startswith("/install-requested?"):
                    requested = int(line.strip().split("?", 1)[1]) * 1000
                elif line.startswith("/report?"):
                    print("  the install was refused:", line.strip())
    except OSError:
        pass
    stop(proc)
    shutil.rmtree(root, ignore_errors=True)
    if shown_again is None or requested is None:
        return None
    return (shown_again - requested) / 1000.0


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def main():
    base = tempfile.mkdtemp(prefix="lumovane-install-bench-")
    server = None
    try:
        package = make_package(base)
        ca_file = os.path.join(base, "ca.pem")
        server = subprocess.Popen([server_bin, package, package + ".minisig", "99.0.0", ca_file],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        origin = server.stdout.readline().strip()
        with open(os.path.join(base, "key.pub")) as f:
            pubkey = base64.b64encode(f.read().encode()).decode()
        updater_env = {"LUMOVANE_TEST_UPDATER_ENDPOINT": origin + "/desktop/stable/latest.json",
                       "LUMOVANE_TEST_UPDATER_PUBKEY": pubkey, "LUMOVANE_TEST_UPDATER_CA_FILE": ca_file}
        colds, installs = [], []
        for _ in range(runs):
            colds.append(cold_run(base))
            installs.append(install_run(base, updater_env))
        failed = colds.count(None) + installs.count(None)
        if failed:
            print(f"{failed} of {2 * runs} runs showed no main window")
        cold, install = median(colds), median(installs)
        size = os.path.getsize(package) / (1 << 20)
        print(f"cold start, exec -> main window shown:           {cold:8.1f} ms (median of {runs})")
        print(f"install request -> restarted main window shown:  {install:8.1f} ms  ratio {install / cold:.3f}"
              f" (target <= 1.3)  {'ok' if install / cold <= 1.3 else 'OVER TARGET'}  (package {size:.1f} MiB)")
        return 1 if failed else 0
    finally:
        if server is not None:
            server.stdin.close()
            server.wait(timeout=10)
        shutil.rmtree(base, ignore_errors=True)


sys.exit(main())
