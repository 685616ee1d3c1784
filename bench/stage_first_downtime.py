"""Benchmark: how long the app is down during an update, --stage-first against
the default order.

    python3 bench/stage_first_downtime.py build/release/launcher/DamsulStudio.exe \
        build/release/updater/DamsulUpdater.exe [--runs 5]

The patch is the sample payload at version 2.0.0 with the medium shape of
bench/patch_bench.py beside it (about 46 MB in 2,900 members), served from
loopback. Each run lays out a fresh install tree, starts the app, asks a page of
it every 10 ms, and runs the updater on it, alternating the default order and
--stage-first. The downtime is the time from the old app's last answer to the
new app's first (version 2.0.0 on the page). Goal: at most 3 s with --stage-first.

The real updater ends every DamsulStudio.exe it can see, and the app is expected
back on port 8502: the benchmark runs itself in process and network namespaces of
its own (tests/e2e/sandboxed.sh, as root).
"""

import argparse
import http.client
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SOURCE_ROOT = HERE.parent
sys.path.insert(0, str(SOURCE_ROOT / "examples"))
sys.path.insert(0, str(HERE))
from demo_update import wait_for  # noqa: E402
from install_tree import make_install_tree, processes_of  # noqa: E402
from patch_bench import Server, make_archive  # noqa: E402

SAMPLE_APP = SOURCE_ROOT / "examples" / "app"
SANDBOX = SOURCE_ROOT / "tests" / "e2e" / "sandboxed.sh"
PAGE = "http://127.0.0.1:8502/"
ORDERS = {"default order": [], "--stage-first": ["--stage-first"]}


def make_patch(path, scratch):
    """The sample payload at 2.0.0 with the medium shape's members beside it."""
    medium = scratch / "medium_shape.zip"
    make_archive(medium, 2_908)
    with zipfile.ZipFile(medium) as shape, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as out:
        for folder, _, names in os.walk(SAMPLE_APP):
            if "__pycache__" in folder:
                continue
            for name in names:
                file = pathlib.Path(folder, name)
                text = file.read_text(encoding="utf-8")
                if name == "config.py":
                    text = text.replace("'1.0.0'", "'2.0.0'")
                out.writestr(file.relative_to(SAMPLE_APP).as_posix(), text)
        for member in shape.infolist():
            if member.filename != "main.py":
                out.writestr(member, shape.read(member), zipfile.ZIP_DEFLATED)
    medium.unlink()


def page_version():
    """The version the app's page shows, or None when no app answers."""
    try:
        with urllib.request.urlopen(PAGE, timeout=1) as reply:
            page = reply.read().decode("utf-8")
    except (OSError, http.client.HTTPException):  # also an answer cut off as the app ends
        return None
    for version in ("1.0.0", "2.0.0"):
        if "버전 " + version in page:
            return version
    return "?"


class Watcher(threading.Thread):
    """Asks the page every 10 ms; notes the old app's last answer and the new app's first."""

    def __init__(self):
        super().__init__(daemon=True)
        self.last_old = None
        self.first_new = None

    def run(self):
        while self.first_new is None:
            version = page_version()
            now = time.monotonic()
            if version == "1.0.0":
                self.last_old = now
            elif version == "2.0.0":
                self.first_new = now
            time.sleep(0.01)


def one_update(launcher, updater, scratch, url, order):
    """The downtime of one update in `order`, in seconds."""
    root = scratch / "install"
    shutil.rmtree(root, ignore_errors=True)
    make_install_tree(str(root), launcher, updater=updater, app=str(SAMPLE_APP))
    env = dict(os.environ, BROWSER="true", TMPDIR=str(scratch))
    app = subprocess.Popen([str(root / "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                           cwd=str(scratch))
    wait_for(lambda: page_version() == "1.0.0", 60, "the app")
    watcher = Watcher()
    watcher.start()
    subprocess.run([str(root / "DamsulUpdater.exe"), "--url", url, "--version", "2.0.0",
                    "--pid", str(app.pid), "--root", str(root), *ORDERS[order]],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env, check=True, timeout=600)
    app.wait(30)
    watcher.join(60)
    for pid in processes_of(root):
        os.kill(pid, 9)
    wait_for(lambda: not processes_of(root), 30, "the app to end")
    if watcher.first_new is None or watcher.last_old is None:
        sys.exit("the page never showed both versions")
    return watcher.first_new - watcher.last_old


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("launcher")
    parser.add_argument("updater")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if os.environ.get("DAMSUL_PRIVATE_NETWORK") != "1":
        os.execv(str(SANDBOX), [str(SANDBOX), sys.executable, *sys.argv])
    launcher, updater = os.path.abspath(args.launcher), os.path.abspath(args.updater)
    with tempfile.TemporaryDirectory(prefix="damsul_downtime_") as scratch_name:
        scratch = pathlib.Path(scratch_name)
        archive = scratch / "patch.zip"
        make_patch(archive, scratch)
        with zipfile.ZipFile(archive) as z:
            members = len(z.infolist())
        print(f"patch: {archive.stat().st_size / 1e6:.1f} MB, {members:,} members", flush=True)
        server = Server(scratch, [archive])
        try:
            times = {order: [] for order in ORDERS}
            for run in range(args.runs):
                for order in ORDERS:
                    subprocess.run(["sync"], check=False)
                    downtime = one_update(launcher, updater, scratch, server.url(archive.name),
                                          order)
                    times[order].append(downtime)
                    print(f"  run {run + 1}, {order}: down {downtime:.2f} s", flush=True)
        finally:
            server.stop()
    for order, values in times.items():
        print(f"{order:14} downtime: median {statistics.median(values):.2f} s "
              f"(min {min(values):.2f}, max {max(values):.2f})")
    print("goal: at most 3 s with --stage-first")


if __name__ == "__main__":
    main()
