"""What the end-to-end tests of the real launcher share: install trees, held
ports, a launcher running in the background, page fetches."""

import http.client
import io
import os
import pathlib
import re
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


def write(path, text):
    """Writes `text` in UTF-8 to `path`, making its folders."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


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


def missing_app_message(entry):
    """What the launcher writes to standard error when `entry` (the entry script's
    path, as the launcher names it) is missing, up to its wait for Enter."""
    return "\n".join([
        RULE, " [담슬 AI 스튜디오] 앱 코드 폴더를 찾을 수 없습니다.", RULE,
        "  찾은 경로: " + entry, "", "  원인:", "    - _internal/app/ 폴더가 없거나",
        "    - 압축 해제 시 일부 파일이 누락됨", "", "  해결:",
        "    - 배포 zip 파일을 다시 받아서 통째로 압축 해제해 주세요.",
        "    - https://damsul.example/download 에서 최신 버전 다운로드.", RULE, "",
        "  엔터 키를 누르면 종료합니다... "])


def korean_local_app_data(workspace):
    """A Korean user's local application data folder, as common user names make it."""
    return os.path.join(workspace, "Users", "홍길동", "AppData", "Local")


def korean_install_root(workspace):
    """Where many Korean users' installs lie: Hangul and spaces in the folders
    that the programs name, log, pass on and start from."""
    return os.path.join(korean_local_app_data(workspace), "담슬 AI 스튜디오")


def windows_view(path):
    """An absolute POSIX path as a Windows program under Wine sees it (drive Z:)."""
    return "Z:" + path.replace("/", "\\")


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
        self.install_root = korean_install_root(self.workspace)

    def tree(self, app=EXAMPLE_APP, runtime=True):
        return make_install_tree(self.install_root, LAUNCHER, app=app, runtime=runtime)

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


ENV = {name: os.environ.get("DAMSUL_" + name, "") for name in
       ("LAUNCHER", "UPDATER", "FAKE_APP", "WINE_RUN", "WINEPREFIX")}
UNDER_WINE = bool(ENV["WINE_RUN"])
PUBLISHER = os.path.join(SOURCE_ROOT, "publisher", "damsul_publish.py")
CHECKER = "DamsulStudioCheck.exe" if UNDER_WINE else "DamsulStudio.exe"


class StaticSite:
    """Python's own static file server on a folder: what any static host does.
    Its request log (one line per request) goes to `log`."""

    def __init__(self, folder, log):
        self.log = log
        with open(log, "wb") as log_file:
            self.process = subprocess.Popen(
                [sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1",
                 "--directory", folder, "0"],
                stdout=subprocess.PIPE, stderr=log_file, text=True)
        port = re.search(r" port (\d+) ", self.process.stdout.readline()).group(1)
        self.base = "http://127.0.0.1:" + port

    def requests(self):
        """The paths asked for so far, in order, each with its status: "GET /a 200"."""
        with open(self.log, encoding="utf-8", errors="replace") as log_file:
            return [" ".join(found.groups()) for found in
                    re.finditer(r'"(GET) (\S+) HTTP/[0-9.]+" (\d+)', log_file.read())]

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.process.stdout.close()


def kill_programs_under(root):
    """Ends (SIGKILL) every process whose executable lies below `root` (POSIX port)."""
    for entry in os.listdir("/proc"):
        try:
            if entry.isdigit() and os.readlink("/proc/%s/exe" % entry).startswith(root):
                os.kill(int(entry), signal.SIGKILL)
        except OSError:
            pass


def run(command, **kwargs):
    return subprocess.run(command, stdin=subprocess.DEVNULL, timeout=300, **kwargs)


@unittest.skipUnless(ENV["LAUNCHER"] and ENV["UPDATER"] and (ENV["FAKE_APP"] or not UNDER_WINE),
                     "needs the programs (and under Wine the stand-in app)")
class ReleaseTestCase(unittest.TestCase):
    """An install that carries a release key made for the test, and a static
    site that the publisher publishes releases into. Natively: DAMSUL_LAUNCHER
    and DAMSUL_UPDATER name the programs. Under Wine also DAMSUL_FAKE_APP,
    DAMSUL_WINE_RUN and DAMSUL_WINEPREFIX: the runtime is not at hand there, so
    a stand-in is the DamsulStudio.exe that the updater starts again, and the
    real launcher runs the check under another name."""

    def setUp(self):
        self.workspace = tempfile.mkdtemp(prefix="damsul_release_")
        self.addCleanup(shutil.rmtree, self.workspace, True)
        self.root = korean_install_root(self.workspace)
        self.internal = os.path.join(self.root, "_internal")
        self.app = os.path.join(self.internal, "app")
        self.lay_out_install()
        self.addCleanup(self.end_programs)
        self.key = os.path.join(self.workspace, "release.pem")
        public_key = os.path.join(self.workspace, "release.pub.pem")
        made = run([PUBLISHER, "keygen", "--no-passphrase", "--private-key", self.key, "--public-key", public_key],
                   capture_output=True, text=True, check=True)
        self.key_id = re.search(r"\b[0-9a-f]{16}\b", made.stdout).group(0)
        shutil.copy(public_key, os.path.join(self.internal, "update_key.pem"))
        self.site = os.path.join(self.workspace, "site")
        os.makedirs(self.site)
        self.server = StaticSite(self.site, os.path.join(self.workspace, "requests.log"))
        self.addCleanup(self.server.stop)

    def lay_out_install(self):
        if not UNDER_WINE:
            make_install_tree(self.root, ENV["LAUNCHER"], updater=ENV["UPDATER"], app=EXAMPLE_APP)
            return
        shutil.copytree(EXAMPLE_APP, self.app, ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy2(ENV["FAKE_APP"], os.path.join(self.root, "DamsulStudio.exe"))
        shutil.copy2(ENV["UPDATER"], os.path.join(self.root, "DamsulUpdater.exe"))
        shutil.copy2(ENV["LAUNCHER"], os.path.join(self.root, CHECKER))

    def end_programs(self):
        if UNDER_WINE:
            subprocess.run(["/usr/lib/wine/wineserver", "-k"],
                           env=dict(os.environ, WINEPREFIX=ENV["WINEPREFIX"]), check=False)
            return
        kill_programs_under(self.root)

    def program(self, name, *args):
        exe = os.path.join(self.root, name)
        return [ENV["WINE_RUN"], ENV["WINEPREFIX"], exe, *args] if UNDER_WINE else [exe, *args]

    def publish(self, version, *options):
        payload = os.path.join(self.workspace, "payload-" + version)
        shutil.rmtree(payload, ignore_errors=True)
        shutil.copytree(EXAMPLE_APP, payload, ignore=shutil.ignore_patterns("__pycache__"))
        config = pathlib.Path(payload, "config.py")
        config.write_text(config.read_text().replace("'1.0.0'", "'%s'" % version))
        run([PUBLISHER, "publish", payload, "--version", version, "--base-url", self.server.base,
             "--key", self.key, "--out", self.site, *options], capture_output=True, check=True)
        return "%s/app-%s.zip" % (self.server.base, version)

    def installed_version(self):
        text = pathlib.Path(self.app, "config.py").read_text()
        return re.search(r"'version': '([^']*)'", text).group(1)

    def update(self, url, version):
        """The updater's run; returns its status and what it logged."""
        log = pathlib.Path(self.internal, "_updater.log")
        before = log.read_text(encoding="utf-8") if log.exists() else ""
        # Its output goes nowhere: the app it starts again would hold a pipe open.
        status = run(self.program("DamsulUpdater.exe", "--url", url, "--version", version),
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     env=dict(os.environ, BROWSER="true")).returncode
        return status, log.read_text(encoding="utf-8")[len(before):]

    def check(self):
        """The launcher's check against the site; returns its status and last line."""
        result = run(self.program(CHECKER, "--check-update"), capture_output=True,
                     env=dict(os.environ, DAMSUL_UPDATE_API=self.server.base + "/api/update"))
        lines = result.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
        return result.returncode, lines
