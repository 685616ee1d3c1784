"""What the end-to-end tests of the real launcher share: install trees, held
ports, a launcher running in the background, page fetches."""

import http.client
import io
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import shutil
import unittest
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "examples"))

from install_tree import make_install_tree  # noqa: E402,F401

LAUNCHER = os.environ.get("DAMSUL_LAUNCHER", "")
EXAMPLE_APP = os.path.join(SOURCE_ROOT, "examples", "app")
RULE = "=" * 72


def wait_for(condition, timeout, what):
    """Polls `condition` until it gives something true, which it returns."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def hold_ports(ports):
    """Listening sockets on 127.0.0.1 that stand for other programs."""
    held = []
    for port in ports:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # Earlier tests leave their ports waiting out closed connections.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", port))
        s.listen(1)
        held.append(s)
    return held


# Run by sandboxed.sh with a loopback of its own: the fixed ports are this test's.
PRIVATE_NETWORK = os.environ.get("DAMSUL_PRIVATE_NETWORK") == "1"


def bindable(port, reuse=True):
    """Whether 127.0.0.1:`port` can be bound. With address reuse (the default) as
    the launcher's probe and the web UI's server bind: a port whose only trace is
    TIME-WAIT is free. Without it, as a plain bind: not while closed connections
    of the port wait out TIME-WAIT."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        if reuse:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def time_wait_connections(port):
    """How many TCP connections of local port `port` are in TIME-WAIT (/proc/net/tcp)."""
    count = 0
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            if local_port == port and fields[3] == "06":
                count += 1
    return count


def default_sigint():
    # A shell may start us with Ctrl+C ignored; the launcher should see it as a user would.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


class Launcher:
    """A running launcher whose output is collected into files."""

    def __init__(self, root, args=(), env=None):
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [os.path.join(root, "DamsulStudio.exe"), *args], stdin=subprocess.DEVNULL,
            stdout=self.out, stderr=self.err, env=env, cwd=tempfile.gettempdir(),
            preexec_fn=default_sigint)

    def output(self):
        self.out.seek(0)
        self.err.seek(0)
        return self.out.read().decode("utf-8"), self.err.read().decode("utf-8")

    def chosen_port(self):
        for line in self.output()[0].splitlines():
            if line.startswith("[launcher] Port    : "):
                return int(line.rsplit(" ", 1)[1])
        return None

    def wait_for_server(self, timeout=60):
        """Waits until the port that the launcher printed accepts connections."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("launcher ended early: %r" % (self.output(),))
            port = self.chosen_port()
            try:
                if port is not None:
                    with socket.create_connection(("127.0.0.1", port), timeout=1):
                        return port
            except OSError:
                pass
            time.sleep(0.05)
        raise AssertionError("the server never accepted connections: %r" % (self.output(),))

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def close(self):
        self.out.close()
        self.err.close()


def start_lines(stdout):
    """The four lines that tell the user where the web UI is."""
    labels = ("[launcher] App dir : ", "[launcher] Main    : ", "[launcher] Port    : ",
              "[launcher] Browser : ")
    return [line for line in stdout.splitlines() if line.startswith(labels)]


def fetch(port, path="/"):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=30) as reply:
            return reply.status, reply.read().decode("utf-8")
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode("utf-8")


def status_of(port, path="/", headers=None, method="GET"):
    """The status of one request to 127.0.0.1 with these headers (values may be bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.putrequest(method, path, skip_host=True)
        for name, value in (headers or {}).items():
            connection.putheader(name, value)
        connection.putheader("Content-Length", "0")
        connection.endheaders()
        return connection.getresponse().status
    finally:
        connection.close()


class PatchServer:
    """The loopback test server (common/http/http_test_server.py) in a folder of its own."""

    def __init__(self, state):
        self.state = state
        os.makedirs(os.path.join(state, "files"))
        self.process = subprocess.Popen([sys.executable, os.path.join(
            SOURCE_ROOT, "common", "http", "http_test_server.py"), state])
        port_file = os.path.join(state, "port")
        wait_for(lambda: os.path.exists(port_file), 30, "the test server")
        with open(port_file) as f:
            self.base = "http://127.0.0.1:%s" % f.read().strip()

    def serve(self, name, data):
        with open(os.path.join(self.state, "files", name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("utf-8"))
        return "%s/file/%s" % (self.base, name)

    def requests(self):
        log = os.path.join(self.state, "requests.log")
        if not os.path.exists(log):
            return []
        with open(log) as f:
            return f.read().splitlines()

    def stop(self):
        open(os.path.join(self.state, "stop"), "w").close()
        self.process.wait(30)


def app_archive(app_folder, version):
    """A payload folder at another version, as a ZIP archive."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for folder, _, names in os.walk(app_folder):
            if "__pycache__" in folder:
                continue
            for name in names:
                path = os.path.join(folder, name)
                member = os.path.relpath(path, app_folder).replace(os.sep, "/")
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                if member == "config.py":
                    text = text.replace("'1.0.0'", "'%s'" % version)
                archive.writestr(member, text)
    return data.getvalue()


class LauncherTestCase(unittest.TestCase):
    """A fresh workspace per test, install trees in it, launchers that are always stopped."""

    def setUp(self):
        self.workspace = tempfile.mkdtemp(prefix="damsul_e2e_")
        self.addCleanup(shutil.rmtree, self.workspace, True)

    def tree(self, app=EXAMPLE_APP, runtime=True):
        return make_install_tree(os.path.join(self.workspace, "install"), LAUNCHER, app=app,
                                 runtime=runtime)

    def app_with(self, main_py):
        folder = os.path.join(self.workspace, "app_source")
        os.makedirs(folder)
        with open(os.path.join(folder, "main.py"), "w", encoding="utf-8") as f:
            f.write(main_py)
        return folder

    def launch(self, root, args=(), env=None):
        launcher = Launcher(root, args, env)
        self.addCleanup(launcher.close)
        self.addCleanup(launcher.stop)
        return launcher
