"""Benchmark: launcher start to a listening web UI, and its peak memory.

    python3 bench/launcher_startup.py build/release/launcher/DamsulStudio.exe [runs]

Lays out a fresh install tree, starts the launcher `runs` times, and reports the
median time from process start until its port accepts connections, and the
median peak resident memory (VmHWM) after one page has been served.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples"))
from install_tree import make_install_tree  # noqa: E402


def peak_rss_mib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def one_run(root):
    started = time.monotonic()
    process = subprocess.Popen([os.path.join(root, "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, BROWSER="true"),
                               preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    try:
        port = None
        for line in process.stdout:
            if line.startswith(b"[launcher] Port    : "):
                port = int(line.split()[-1])
                break
        if port is None:
            raise RuntimeError("the launcher chose no port")
        while True:
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    break
            except OSError:
                if process.poll() is not None or time.monotonic() - started > 60:
                    raise RuntimeError("the launcher did not come up")
                time.sleep(0.005)
        ready = time.monotonic() - started
        urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=30).read()
        return ready, peak_rss_mib(process.pid)
    finally:
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)
        process.stdout.close()


def main():
    launcher = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    workspace = tempfile.mkdtemp(prefix="damsul_bench_")
    try:
        root = make_install_tree(os.path.join(workspace, "install"), launcher,
                                 app=os.path.join(os.path.dirname(__file__), "..", "examples", "app"))
        results = []
        for _ in range(runs):
            results.append(one_run(root))
            time.sleep(4)  # the browser timer and the port's closed connections settle
        ready = [r[0] for r in results]
        memory = [r[1] for r in results]
        print("start to listening port: median %.0f ms (min %.0f, max %.0f) over %d runs"
              % (statistics.median(ready) * 1000, min(ready) * 1000, max(ready) * 1000, runs))
        print("peak resident memory after one page: median %.1f MiB" % statistics.median(memory))
    finally:
        shutil.rmtree(workspace, True)


if __name__ == "__main__":
    main()
