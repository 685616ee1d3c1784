"""Benchmark: launcher start to a listening web UI, beside the bare runtime.

    python3 bench/launcher_startup.py build/release/launcher/DamsulStudio.exe [runs]

Lays out a fresh install tree and starts, `runs` times in alternation:
  - the launcher;
  - the runtime's own executable (/usr/bin/python3, the runtime the tree links)
    doing the same work with the same framework, payload and bridge
    (bench/bare_runtime_start.py).
Reports for each the median time from process start until its port accepts
connections and the median peak resident memory (VmHWM) after one page has been
served, and the ratio of the start times (goal: at most 1.1).
"""

import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))
from install_tree import make_install_tree  # noqa: E402

BARE_RUNTIME = "/usr/bin/python3"


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one_run(command):
    # The launcher sets PYTHONIOENCODING itself before its runtime starts.
    environment = dict(os.environ, BROWSER="true", PYTHONIOENCODING="utf-8:replace")
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, env=environment,
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        port = None
        for line in process.stdout:
            if line.startswith(b"[launcher] Port    : "):
                port = int(line.split()[-1])
                break
        if port is None:
            raise RuntimeError("%s chose no port" % command[0])
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                if process.poll() is not None or time.monotonic() - started > 60:
                    raise RuntimeError("%s did not come up" % command[0])
                time.sleep(0.005)
        ready = time.monotonic() - started
        urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=30).read()
        return ready, peak_rss_mib(process.pid)
    finally:
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)
        process.stdout.close()


def summary(label, results):
    ready = [r[0] for r in results]
    memory = [r[1] for r in results]
    print("%-13s start to listening port: median %4.0f ms (min %.0f, max %.0f); "
          "peak memory after one page: median %.1f MiB"
          % (label, statistics.median(ready) * 1000, min(ready) * 1000, max(ready) * 1000,
             statistics.median(memory)))
    return statistics.median(ready)


def main():
    launcher = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    workspace = tempfile.mkdtemp(prefix="damsul_bench_")
    try:
        root = make_install_tree(os.path.join(workspace, "install"), launcher,
                                 app=os.path.join(HERE, "..", "examples", "app"))
        commands = {
            "launcher": [os.path.join(root, "DamsulStudio.exe")],
            "bare runtime": [BARE_RUNTIME, os.path.join(HERE, "bare_runtime_start.py"), root],
        }
        results = {label: [] for label in commands}
        for _ in range(runs):
            for label, command in commands.items():
                results[label].append(one_run(command))
                time.sleep(4)  # the browser timer and the port's closed connections settle
        print("median of %d alternating runs (load average before the last: %.2f)"
              % (runs, os.getloadavg()[0]))
        ours = summary("launcher", results["launcher"])
        bare = summary("bare runtime", results["bare runtime"])
        print("ratio launcher / bare runtime: %.2f (goal: at most 1.1)" % (ours / bare))
    finally:
        shutil.rmtree(workspace, True)


if __name__ == "__main__":
    main()
