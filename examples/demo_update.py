"""Shows one update of a demo install tree from a local patch server.

    python3 examples/demo_update.py DEMO_ROOT --key RELEASE.pem

Publishes the sample payload as installed (1.0.0) and at version 2.0.0 with the
release publisher, signed with RELEASE.pem (the private half of
DEMO_ROOT/_internal/update_key.pem), into the folder of a patch server on
127.0.0.1, so that 2.0.0 comes with a delta from 1.0.0, and checks the release
against the install's key. Then starts DEMO_ROOT/DamsulStudio.exe, asks its local
bridge for the update the reply offers (as the app's patch button would; the
bridge passes the delta), waits for DamsulUpdater.exe to check the delta's
signature, build the new app from the installed one, swap it in and start
the app again; the updater's log lines appear on this console as it writes them.
The updated app keeps running until Ctrl+C, which ends everything the demo
started (the updater and the app it started again, in a session of its own,
included) and leaves nothing in the temporary folder.
"""

import argparse
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from install_tree import processes_of  # noqa: E402
SERVER = HERE.parent / "common" / "http" / "http_test_server.py"
PUBLISHER = HERE.parent / "publisher" / "damsul_publish.py"
VERSION = "2.0.0"


def publisher(*args):
    # In a session of its own: the terminal's Ctrl+C is the demo's to handle.
    subprocess.run([sys.executable, str(PUBLISHER), *map(str, args)], check=True,
                   stdin=subprocess.DEVNULL, start_new_session=True)


def publish_release(state, port, key, install_key):
    """The sample payload as installed (1.0.0) and at VERSION, published into the
    server's folder (served at /file/NAME), so that VERSION comes with a delta
    from the installed one; returns the reply the release folder answers with."""
    payload = state / "payload"
    shutil.copytree(HERE / "app", payload, ignore=shutil.ignore_patterns("__pycache__"))
    release = state / "files"
    base_url = "http://127.0.0.1:%s/file" % port
    publisher("publish", payload, "--version", "1.0.0", "--base-url", base_url, "--key", key,
              "--out", release)
    config = payload / "config.py"
    config.write_text(config.read_text(encoding="utf-8").replace("'1.0.0'", "'%s'" % VERSION),
                      encoding="utf-8")
    notes = state / "notes.txt"
    notes.write_text("데모 패치 %s\n" % VERSION, encoding="utf-8")
    publisher("publish", payload, "--version", VERSION, "--notes", notes,
              "--base-url", base_url, "--key", key, "--out", release)
    publisher("verify", release, "--key", install_key)
    return json.loads((release / "api" / "update" / "check").read_text(encoding="utf-8"))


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


def end_processes(root, program, signal_number, timeout):
    """Asks every process of `program` to end, and kills what is left after `timeout`."""
    for sig, wait in ((signal_number, timeout), (signal.SIGKILL, 5)):
        for pid in processes_of(root, program):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while processes_of(root, program) and time.monotonic() < deadline:
            time.sleep(0.2)


def end_everything(root):
    # The updater first: asked to end, it puts the app folder right and starts the
    # app once more, which the next step then ends with the rest.
    end_processes(root, "DamsulUpdater.exe", signal.SIGTERM, 30)
    end_processes(root, "DamsulStudio.exe", signal.SIGINT, 15)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", help="the demo install tree")
    parser.add_argument("--key", required=True, metavar="RELEASE.pem",
                        help="the private half of the tree's _internal/update_key.pem")
    args = parser.parse_args()
    root = pathlib.Path(args.root).resolve()
    log = root / "_internal" / "_updater.log"
    state = pathlib.Path(tempfile.mkdtemp(prefix="damsul_demo_server_"))
    started = []
    try:
        show_update(root, state, args.key, log, started)
    except KeyboardInterrupt:
        print("\nCtrl+C: the demo ends everything it started", flush=True)
    finally:
        # A second Ctrl+C must not cut the clean-up short.
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        end_everything(root)
        (state / "stop").touch()
        for process in started:
            try:
                process.wait(30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(state, ignore_errors=True)


def show_update(root, state, key, log, started):
    """Everything up to the updated app; then waits for Ctrl+C. Whatever it starts
    runs in a session of its own and goes into `started`."""
    (state / "files").mkdir()
    started.append(subprocess.Popen([sys.executable, str(SERVER), str(state)],
                                    start_new_session=True))
    wait_for(lambda: (state / "port").exists(), 30, "the patch server")
    port = (state / "port").read_text().strip()
    reply = publish_release(state, port, key, root / "_internal" / "update_key.pem")
    url = reply["download_url"]
    print("patch server: %s (signature: %s.sig)" % (url, url), flush=True)
    started.append(subprocess.Popen([str(root / "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                                    start_new_session=True))
    wait_for(lambda: (root / "_internal" / "bridge_token").exists() and bridge_answers(root),
             60, "the app's local bridge")
    print("app version before: " + bridge(root, "/health")["version"], flush=True)
    done = log.read_text(encoding="utf-8").count("=== 종료 (") if log.exists() else 0
    # The bridge passes the delta from the app's own version when the reply lists one.
    bridge(root, "/update", {"url": url, "version": reply["version"],
                             "deltas": reply.get("deltas", [])})
    wait_for(lambda: log.exists() and log.read_text(encoding="utf-8").count("=== 종료 (") > done,
             180, "the updater")
    wait_for(lambda: (bridge_answers(root) or {}).get("version") == reply["version"], 60,
             "the updated app")
    print("\nthe updater's log (its lines above): " + str(log), flush=True)
    print("app version after: " + bridge(root, "/health")["version"], flush=True)
    print("the updated app runs on; Ctrl+C ends this demo", flush=True)
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    main()
