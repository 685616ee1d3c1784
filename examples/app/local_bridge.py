"""The sample payload's local bridge: a small Flask application on localhost.

Besides its health check it offers the quick-patch action: POST /update with
{"url": ..., "version": ...} starts DamsulUpdater.exe from the install root, as a
child of this app's process, with --stage-first: the updater downloads, checks
and unpacks the patch while this app keeps serving, then ends it, swaps the
patch in and starts it again, so that the app is down only for the swap. The
body may also carry the check reply's "deltas": when one starts from this app's
own version, the updater gets the delta's address instead (and takes the full
archive beside it by itself when the delta cannot serve).

A reply may offer its release to a share of the installs only (its "rollout");
the body carries it as the reply states it, and the bridge asks the launcher
whether this install is in (`DamsulStudio.exe --in-rollout VERSION PERCENT`,
the rule the launcher's own check applies, over the install's id): an install
outside the share, or a reply that offers nothing ("update_available" false,
a halted release), starts no updater and is answered {"started": false}. The
reply to ask for is the one at DAMSUL_UPDATE_CHECK_URL, which the launcher sets
to the check's address for the install's release channel.

Any web page the user opens can send requests to localhost, so the action needs
the bridge's token: a random value written to _internal/bridge_token when the
bridge starts, readable by the user's own programs and by no web page. A page
served under another name that resolves to this computer (DNS rebinding) is
refused by its Host header.
"""

import hmac
import os
import secrets
import subprocess
import sys

from flask import Flask, abort, jsonify, request

from config import CONFIG

APP_DIR = os.path.dirname(os.path.abspath(__file__))
INSTALL_ROOT = os.path.dirname(os.path.dirname(APP_DIR))
TOKEN_FILE = os.path.join(INSTALL_ROOT, "_internal", "bridge_token")

app = Flask(__name__)
_token = secrets.token_hex(32)


def _publish_token():
    # A new file every time: an existing one may have been made readable to others,
    # or be a link planted by someone else.
    try:
        os.unlink(TOKEN_FILE)
    except FileNotFoundError:
        pass
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
    fd = os.open(TOKEN_FILE, flags, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(_token)


_publish_token()


_LOCAL_NAMES = ("localhost", "127.0.0.1", "[::1]")


@app.before_request
def only_this_computer_by_name():
    # One of this computer's own names, with no port or with the bridge's own.
    host = request.headers.get("Host", "")
    if host.endswith("]") or ":" not in host:
        name, given = host, None
    else:
        name, _, given = host.rpartition(":")
    if name.lower() not in _LOCAL_NAMES or given not in (None, request.environ.get("SERVER_PORT")):
        abort(403)


@app.get("/health")
def health():
    return jsonify(status="ok", version=CONFIG["version"])


LAUNCHER = os.path.join(INSTALL_ROOT, "DamsulStudio.exe")


def _offered_to_this_install(body, version):
    """Whether the reply in `body` offers its release to this install: the
    launcher answers for a share, with the same rule as its own check."""
    if body.get("update_available", True) is False:
        return False
    rollout = body.get("rollout")
    if rollout is None:
        return True
    percent = rollout.get("percent") if isinstance(rollout, dict) else None
    if isinstance(percent, bool) or not isinstance(percent, (int, float)):
        return False  # a share that cannot be read offers the release to nobody
    answer = subprocess.run([LAUNCHER, "--in-rollout", str(version), format(percent, "f")],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=60)
    return answer.returncode == 0


def _patch_url(body):
    """The delta from this app's own version when the body lists one, else the
    full archive's address."""
    deltas = body.get("deltas")
    for delta in deltas if isinstance(deltas, list) else []:
        if isinstance(delta, dict) and delta.get("from") == CONFIG["version"]:
            return delta.get("url")
    return body.get("url")


@app.post("/update")
def update():
    given = request.headers.get("X-Damsul-Bridge-Token", "")
    # Compared as bytes: any text is a wrong token, never an error.
    if not hmac.compare_digest(given.encode("utf-8", "surrogateescape"), _token.encode("ascii")):
        abort(403)
    body = request.get_json(silent=True) or {}
    url, version = _patch_url(body), body.get("version", "")
    if not isinstance(url, str) or not url.startswith(("https://", "http://")):
        abort(400)
    if not _offered_to_this_install(body, version):
        return jsonify(started=False, reason="not offered to this install"), 200
    updater = os.path.join(INSTALL_ROOT, "DamsulUpdater.exe")
    command = [updater, "--url=" + url, "--version=" + str(version),
               "--pid=%d" % os.getpid(), "--root=" + INSTALL_ROOT, "--stage-first"]
    # The updater shows its progress in a console of its own on Windows.
    flags = getattr(subprocess, "CREATE_NEW_CONSOLE", 0) if sys.platform == "win32" else 0
    subprocess.Popen(command, cwd=INSTALL_ROOT, creationflags=flags, close_fds=True)
    return jsonify(started=True), 202
