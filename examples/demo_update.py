"""Shows one update of a demo install tree from a local patch server.

    python3 examples/demo_update.py DEMO_ROOT

Serves the sample payload at version 2.0.0 as a patch archive on 127.0.0.1,
starts DEMO_ROOT/DamsulStudio.exe, asks its local bridge for the update (as the
app's patch button would), waits for DamsulUpdater.exe to swap the patch in and
start the app again, and prints the updater's log. The updated app keeps running
until Ctrl+C.
"""

import io
import json
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SERVER = HERE.parent / "common" / "http" / "http_test_server.py"


def patch_archive(version):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for path in sorted((HERE / "app").rglob("*")):
            if path.is_file() and "__pycache__" not in path.parts:
                text = path.read_text(encoding="utf-8")
                if path.name == "config.py":
                    text = text.replace("'1.0.0'", "'%s'" % version)
                archive.writestr(path.relative_to(HERE / "app").as_posix(), text)
    return data.getvalue()


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.2)


def bridge(root, path, body=None):
    token = (root / "_internal" / "bridge_token").read_text()
    request = urllib.request.Request(
        "http://localhost:47789" + path, data=json.dumps(body).encode() if body else None,
        headers={"Content-Type": "application/json", "X-Damsul-Bridge-Token": token})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())


def bridge_answers(root):
    try:
        return bridge(root, "/health")
    except OSError:
        return None


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    log = root / "_internal" / "_updater.log"
    state = pathlib.Path(tempfile.mkdtemp(prefix="damsul_demo_server_"))
    (state / "files").mkdir()
    (state / "files" / "patch.zip").write_bytes(patch_archive("2.0.0"))
    server = subprocess.Popen([sys.executable, str(SERVER), str(state)])
    try:
        wait_for(lambda: (state / "port").exists(), 30, "the patch server")
        url = "http://127.0.0.1:%s/file/patch.zip" % (state / "port").read_text().strip()
        print("patch server: " + url, flush=True)
        subprocess.Popen([str(root / "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                         preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        wait_for(lambda: (root / "_internal" / "bridge_token").exists() and bridge_answers(root),
                 60, "the app's local bridge")
        print("app version before: " + bridge(root, "/health")["version"], flush=True)
        done = log.read_text(encoding="utf-8").count("=== 종료 (") if log.exists() else 0
        bridge(root, "/update", {"url": url, "version": "2.0.0"})
        wait_for(lambda: log.exists() and log.read_text(encoding="utf-8").count("=== 종료 (") > done,
                 180, "the updater")
        wait_for(lambda: (bridge_answers(root) or {}).get("version") == "2.0.0", 60,
                 "the updated app")
        print("\n--- " + str(log) + " ---\n" + log.read_text(encoding="utf-8"), flush=True)
        print("app version after: " + bridge(root, "/health")["version"], flush=True)
        print("the updated app runs on; Ctrl+C ends this demo", flush=True)
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        (state / "stop").touch()
        server.wait(30)


if __name__ == "__main__":
    main()
