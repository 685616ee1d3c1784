#!/usr/bin/env python3
"""What the online check's flushes cost, on the patch benchmark's medium shape.

    python3 bench/check_flush_cost.py build/release/launcher/DamsulStudio.exe [--runs 5]

The install's app is the medium shape (2,908 files, 59.6 MB) at version 1.0.0;
the service offers the same shape as 2.0 (45.7 MB archive). Each run starts
after a sync on a fresh install: once plain (timed), once under
`strace -f -e trace=syncfs -T`, which gives the wall time of each flush of the
volume (the backup before the app is removed, the new app before the backup
goes). Prints the medians: the whole check, the time in flushes, their share.
"""
import hashlib
import http.server
import os
import pathlib
import re
import shutil
import socketserver
import statistics
import subprocess
import threading
import time
import zipfile

from bench_support import run_bench
from patch_bench import make_archive


class Service(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path.endswith("/check"):
            body = self.server.reply
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()


def fresh_install(scratch, launcher, archive):
    root = scratch / "install"
    shutil.rmtree(root, ignore_errors=True)
    app = root / "_internal" / "app"
    app.mkdir(parents=True)
    shutil.copy(launcher, root / "DamsulStudio.exe")
    with zipfile.ZipFile(archive) as z:
        z.extractall(app)
    (app / "config.py").write_text("CONFIG = {'version': '1.0.0'}\n")
    return root


def run(root, api, scratch, traced):
    environment = dict(os.environ, DAMSUL_UPDATE_API=api, TMPDIR=str(scratch / "tmp"))
    command = [str(root / "DamsulStudio.exe"), "--check-update"]
    trace = scratch / "trace"
    if traced:
        command = ["strace", "-f", "-e", "trace=syncfs", "-T", "-o", str(trace)] + command
    os.sync()
    start = time.perf_counter()
    result = subprocess.run(command, env=environment, stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    took = time.perf_counter() - start
    assert result.returncode == 0 and "패치 적용 완료" in result.stdout, result.stdout
    flushes = 0.0
    if traced:
        flushes = sum(float(t) for t in re.findall(r"<([0-9.]+)>", trace.read_text()))
    return took, flushes


def measure(args, scratch):
    (scratch / "tmp").mkdir()
    (scratch / "www").mkdir()
    archive = scratch / "www" / "app-2.0.zip"
    make_archive(archive, 2_908)
    data = archive.read_bytes()
    handler = lambda *a, **k: Service(*a, directory=str(scratch / "www"), **k)
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    base = f"http://127.0.0.1:{server.server_address[1]}"
    server.reply = (f'{{"update_available": true, "version": "2.0", '
                    f'"download_url": "{base}/app-2.0.zip", '
                    f'"sha256": "{hashlib.sha256(data).hexdigest()}", "size": {len(data)}}}'
                    ).encode()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        plain, traced, flushes = [], [], []
        for _ in range(args.runs):
            root = fresh_install(scratch, args.launcher.resolve(), archive)
            plain.append(run(root, base + "/api/update", scratch, False)[0])
            root = fresh_install(scratch, args.launcher.resolve(), archive)
            took, flushed = run(root, base + "/api/update", scratch, True)
            traced.append(took)
            flushes.append(flushed)
        whole, flushed = statistics.median(plain), statistics.median(flushes)
        # strace slows the program's system calls, hardly the flushes' wait for the disk.
        print(f"check on the medium shape: median {whole:.3f} s; the flushes' wall time "
              f"(median of the traced runs, which take {statistics.median(traced):.3f} s): "
              f"{flushed:.3f} s, about {100 * flushed / whole:.0f} % of a plain check")
    finally:
        server.shutdown()


if __name__ == "__main__":
    run_bench(__doc__, "launcher", 5, measure)
