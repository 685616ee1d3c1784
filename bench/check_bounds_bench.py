#!/usr/bin/env python3
"""The online check against a hostile update service: time, peak memory, outcome.

    python3 bench/check_bounds_bench.py build/release/launcher/DamsulStudio.exe

Runs `DamsulStudio.exe --check-update` on a small install tree (installed mode,
app version 1.0.0) against a loopback server of its own that answers each case
as a hostile or broken service would: replies of 200 MiB with and without a
Content-Length, an endless reply, a reply nested 100,000 levels deep, a reply
trickled a byte a second; an offered archive endless past the reply's `size`,
one trickled (and, asked for by name, one without any size); a `.sig` trickled a byte a second (the
install then carries a key). For each it prints the check's time, its peak
memory (the child's maximum resident set) and last console line, and asserts
that the app is untouched and that a second check straight after is not told
that an update is in progress (the lock was released). Goal: peak memory at
most 32 MB whatever the server sends.
"""
import argparse
import http.server
import os
import pathlib
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

MIB = 1 << 20


def write_endlessly(handler, piece, stop_after=None, delay=0.0):
    sent = 0
    try:
        while stop_after is None or sent < stop_after:
            handler.wfile.write(piece)
            sent += len(piece)
            if delay:
                handler.wfile.flush()
                time.sleep(delay)
    except (BrokenPipeError, ConnectionResetError):
        pass


class Hostile(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    archive_size = 607  # what the offering reply states

    def log_message(self, *args):
        pass

    def head(self, length=None, chunked=False):
        self.send_response(200)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()

    def offer(self, archive, size=True):
        base = f"http://127.0.0.1:{self.server.server_address[1]}"
        body = (f'{{"update_available": true, "version": "2.0", '
                f'"download_url": "{base}/{archive}"'
                + (f', "size": {self.archive_size}' if size else "") + "}").encode()
        self.head(len(body))
        self.wfile.write(body)

    def do_GET(self):
        case = self.server.case
        path = self.path.split("?")[0]
        if path.endswith("/check"):
            if case == "reply 200 MiB declared":
                self.head(200 * MIB)
                write_endlessly(self, b" " * 65536, 200 * MIB)
            elif case == "reply 200 MiB, no length":
                self.head()
                write_endlessly(self, b" " * 65536, 200 * MIB)
            elif case == "reply endless":
                self.head()
                write_endlessly(self, b"[" * 65536)
            elif case == "reply nested 100,000 deep":
                body = b'{"update_available": true, "version": ' + b"[" * 100000 + b"]" * 100000 + b"}"
                self.head(len(body))
                self.wfile.write(body)
            elif case == "reply trickled":
                self.head()
                write_endlessly(self, b" ", delay=1.0)
            elif case == "archive endless past its size":
                self.offer("endless.zip")
            elif case == "archive endless, no size":
                self.offer("endless.zip", size=False)
            elif case == "archive trickled":
                self.offer("trickled.zip")
            elif case == ".sig trickled":
                self.offer("patch.zip", size=False)
        elif path == "/endless.zip":
            self.head()
            write_endlessly(self, b"z" * 65536)
        elif path == "/trickled.zip":
            self.head(self.archive_size)
            write_endlessly(self, b"z", self.archive_size, delay=1.0)
        elif path == "/patch.zip":
            body = self.server.patch
            self.head(len(body))
            self.wfile.write(body)
        elif path == "/patch.zip.sig":
            self.head()
            write_endlessly(self, b"A", delay=1.0)
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


# An archive endless without any size stops at the free space less 50 MiB (or
# 8 GiB): a case for a small volume, left out by default.
CASES = ["reply 200 MiB declared", "reply 200 MiB, no length", "reply endless",
         "reply nested 100,000 deep", "reply trickled", "archive endless past its size",
         "archive trickled", ".sig trickled"]


def make_install(scratch, launcher, with_key):
    root = scratch / "install"
    shutil.rmtree(root, ignore_errors=True)
    (root / "_internal" / "app").mkdir(parents=True)
    shutil.copy(launcher, root / "DamsulStudio.exe")
    (root / "_internal" / "app" / "main.py").write_text("print('old')\n")
    (root / "_internal" / "app" / "config.py").write_text("CONFIG = {'version': '1.0.0'}\n")
    if with_key:
        key = scratch / "release.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                        "ec_paramgen_curve:P-256", "-out", str(key)], check=True,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-out",
                        str(root / "_internal" / "update_key.pem")], check=True)
    return root


def run_check(root, api, scratch):
    environment = dict(os.environ, DAMSUL_UPDATE_API=api, TMPDIR=str(scratch / "tmp"))
    start = time.perf_counter()
    process = subprocess.Popen([str(root / "DamsulStudio.exe"), "--check-update"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, env=environment)
    output = process.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(process.pid, 0)
    took = time.perf_counter() - start
    return took, usage.ru_maxrss, os.waitstatus_to_exitcode(status), output


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("launcher", type=pathlib.Path)
    parser.add_argument("--cases", default=";".join(CASES), help="separated by ;")
    args = parser.parse_args()
    scratch = pathlib.Path(tempfile.mkdtemp(prefix="damsul_check_bench_"))
    (scratch / "tmp").mkdir()
    server = Server(("127.0.0.1", 0), Hostile)
    server.patch = b"PK\x05\x06" + b"\0" * 18
    threading.Thread(target=server.serve_forever, daemon=True).start()
    api = f"http://127.0.0.1:{server.server_address[1]}/api/update"
    worst = 0
    try:
        for case in args.cases.split(";"):
            server.case = case
            root = make_install(scratch, args.launcher.resolve(), with_key=case == ".sig trickled")
            took, peak_kib, status, output = run_check(root, api, scratch)
            last = output.strip().splitlines()[-1] if output.strip() else "(nothing)"
            app = (root / "_internal" / "app" / "main.py").read_text()
            assert status == 1 and app == "print('old')\n", (case, status, output)
            assert not any(scratch.joinpath("tmp").iterdir()), "a work folder was left"
            server.case = "reply 200 MiB declared"
            _, _, _, again = run_check(root, api, scratch)
            assert "이미 진행 중" not in again, again
            worst = max(worst, peak_kib)
            print(f"  {case:<30} {took:6.1f} s  peak {peak_kib / 1024:5.1f} MB  {last}", flush=True)
        print(f"worst peak memory: {worst / 1024:.1f} MB (goal: at most 32 MB)")
    finally:
        server.shutdown()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
