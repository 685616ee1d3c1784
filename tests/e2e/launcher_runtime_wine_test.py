"""The Windows DamsulStudio.exe under Wine, started against the stand-in runtime
library (tests/runtime_standin): what the launcher gave the runtime, as the
stand-in recorded it, from an install root with Hangul and spaces; and the
install archive that users unpack, assembled with the stand-in and started.

Run by CTest with DAMSUL_LAUNCHER and DAMSUL_UPDATER (the .exe files),
DAMSUL_RUNTIME_STANDIN (its python311.dll), DAMSUL_WINE_RUN (cmake/wine-run.sh)
and DAMSUL_WINEPREFIX set.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import zipfile

from e2e_support import (EXAMPLE_APP, PUBLISHER, SOURCE_ROOT, korean_install_root,
                         korean_local_app_data, make_install_tree, wait_for, windows_view,
                         write)

LAUNCHER = os.environ.get("DAMSUL_LAUNCHER", "")
UPDATER = os.environ.get("DAMSUL_UPDATER", "")
ASSEMBLE = os.path.join(SOURCE_ROOT, "scripts", "windows_install_archive.py")
STANDIN = os.environ.get("DAMSUL_RUNTIME_STANDIN", "")
WINE_RUN = os.environ.get("DAMSUL_WINE_RUN", "")
PREFIX = os.environ.get("DAMSUL_WINEPREFIX", "")

# Variables the launcher sets for the payload; the host's own must not blur them.
PAYLOAD_VARIABLES = ("PYTHONIOENCODING", "HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE",
                     "HF_HUB_DISABLE_TELEMETRY", "HF_HUB_DISABLE_IMPLICIT_TOKEN", "SSL_CERT_FILE",
                     "CURL_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "DAMSUL_WHISPER_MODEL_DIR",
                     "DAMSUL_WHISPER_SUBPROCESS", "DAMSUL_UPDATE_CHECK_URL", "IMAGEIO_FFMPEG_EXE")


def read_record(path):
    """The stand-in's record: one tuple of fields per event."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [tuple(line.rstrip("\n").split("\t")) for line in f]


def events(record, name):
    return [fields[1:] for fields in record if fields[0] == name]


def environment(record, when):
    """{name: (as the runtime's C library sees it, as the process sees it)}"""
    return {name: (crt, process) for moment, name, crt, process in events(record, "environment")
            if moment == when}


@unittest.skipUnless(LAUNCHER and UPDATER and STANDIN and WINE_RUN and PREFIX,
                     "needs the Windows launcher, the stand-in runtime and Wine")
class LauncherRuntimeUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.workspace = tempfile.mkdtemp(prefix="damsul_standin_")
        self.addCleanup(shutil.rmtree, self.workspace, True)
        self.record = os.path.join(self.workspace, "record.tsv")
        self.browser_record = os.path.join(self.workspace, "browser.txt")
        # Wine hands web addresses to the first browser it finds: this one writes them down.
        bin_dir = os.path.join(self.workspace, "bin")
        write(os.path.join(bin_dir, "xdg-open"), '#!/bin/sh\necho "$1" >> "$DAMSUL_BROWSER_RECORD"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        self.env = {k: v for k, v in os.environ.items() if k not in PAYLOAD_VARIABLES}
        self.env.update(PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                        DAMSUL_STANDIN_RECORD=self.record,
                        DAMSUL_BROWSER_RECORD=self.browser_record,
                        DAMSUL_UPDATE_API="http://127.0.0.1:9/api/update")

    def installed_tree(self):
        root = korean_install_root(self.workspace)
        make_install_tree(root, LAUNCHER, app=EXAMPLE_APP, runtime=False)
        shutil.copy2(STANDIN, os.path.join(root, "_internal", "python311.dll"))
        return root

    def start(self, root, *args):
        out, err = (open(os.path.join(self.workspace, name), "w+b") for name in ("out", "err"))
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        process = subprocess.Popen([WINE_RUN, PREFIX, os.path.join(root, "DamsulStudio.exe"), *args],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=self.env,
                                   cwd=self.workspace)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process, out, err

    def finish(self, process, out, err):
        status = process.wait(timeout=120)
        out.seek(0)
        err.seek(0)
        return (status, out.read().decode("utf-8").replace("\r\n", "\n").splitlines(),
                err.read().decode("utf-8"))

    def interrupt(self, root):
        """Ctrl+C, as Wine delivers it: SIGINT to the program's process."""
        exe = os.path.join(root, "DamsulStudio.exe").encode()
        for entry in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if entry.isdigit() and f.read().startswith(exe):
                        os.kill(int(entry), signal.SIGINT)
            except OSError:
                pass

    def test_installed_start_from_a_korean_root(self):
        root = self.installed_tree()
        internal = os.path.join(root, "_internal")
        app = os.path.join(internal, "app")
        # What the runtime folder of a full install carries.
        write(os.path.join(internal, "certifi", "__init__.py"), "")
        write(os.path.join(internal, "certifi", "cacert.pem"), "")
        write(os.path.join(internal, "whisper_models", "tiny", "model.bin"), "")
        write(os.path.join(internal, "ffmpeg.exe"), "")
        # A patch staged for this start: swapped in before anything is served.
        shutil.copytree(EXAMPLE_APP, os.path.join(internal, "app_new"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        write(os.path.join(internal, "app_new", "main.py"), "print('staged')\n")
        write(os.path.join(internal, "UPDATE_PENDING"), "")

        process, out, err = self.start(root)
        listening = wait_for(lambda: events(read_record(self.record), "listening"), 120,
                             "the stand-in's server")
        address, port = listening[0]
        with urllib.request.urlopen("http://127.0.0.1:%s/" % port, timeout=30) as reply:
            page = reply.read().decode("utf-8")
        wait_for(lambda: os.path.exists(self.browser_record), 60, "the browser")
        self.interrupt(root)
        status, lines, errors = self.finish(process, out, err)
        record = read_record(self.record)

        W = windows_view
        self.assertEqual(status, 0, errors)
        with open(os.path.join(app, "main.py")) as f:
            self.assertEqual(f.read(), "print('staged')\n")
        bundle = W(internal) + "\\certifi\\cacert.pem"
        model = W(internal) + "\\whisper_models\\tiny"
        ffmpeg = W(internal) + "\\ffmpeg.exe"
        self.assertEqual(lines, [
            "[updater] 대기 중인 패치 적용 중...",
            "[updater] 패치 적용 완료.",
            "[launcher] SSL CA: " + bundle,
            "[launcher] whisper model: " + model,
            "[launcher] local_bridge thread started (port 47789)",
            "[launcher] ffmpeg: " + ffmpeg,
            "[launcher] App dir : " + W(app),
            "[launcher] Main    : " + W(app) + "\\main.py",
            "[launcher] Port    : " + port,
            "[launcher] Browser : http://localhost:" + port])

        # Loaded from the runtime folder, told its home, with Ctrl+C handled.
        self.assertEqual(events(record, "library"), [(W(internal) + "\\python311.dll",)])
        self.assertEqual(events(record, "home"), [(W(internal),)])
        self.assertEqual(events(record, "initialize"), [("signal handlers",)])
        self.assertEqual(environment(record, "start")["PYTHONIOENCODING"], ("utf-8", "utf-8"))
        self.assertEqual(events(record, "streams"), [("errors=replace",)])

        # The environment step, through the runtime's own environment, in order.
        check_url = "http://127.0.0.1:9/api/update/check"
        expected = [("HF_HUB_OFFLINE", "1"), ("TRANSFORMERS_OFFLINE", "1"),
                    ("HF_HUB_DISABLE_TELEMETRY", "1"), ("HF_HUB_DISABLE_IMPLICIT_TOKEN", "1"),
                    ("SSL_CERT_FILE", bundle), ("CURL_CA_BUNDLE", bundle),
                    ("REQUESTS_CA_BUNDLE", bundle), ("DAMSUL_WHISPER_MODEL_DIR", model),
                    ("DAMSUL_WHISPER_SUBPROCESS", "1"), ("DAMSUL_UPDATE_CHECK_URL", check_url),
                    ("IMAGEIO_FFMPEG_EXE", ffmpeg)]
        set_in_runtime = events(record, "environ-set")
        self.assertEqual([name for name, _ in set_in_runtime], ["PATH"] + [n for n, _ in expected])
        self.assertTrue(set_in_runtime[0][1].startswith(W(internal) + ";"), set_in_runtime[0])
        self.assertEqual(set_in_runtime[1:], expected)
        # ... which the payload sees alike in the runtime's C library and in the process.
        seen = environment(record, "serve")
        for name, value in expected + [("PYTHONIOENCODING", "utf-8"),
                                       ("PATH", set_in_runtime[0][1])]:
            with self.subTest(variable=name):
                self.assertEqual(seen[name], (value, value))

        # The bridge: the runtime's thread, its entry run with the app folder.
        self.assertEqual(events(record, "bridge-thread"), [(W(app),)])
        wait_for(lambda: events(read_record(self.record), "bridge-entry"), 30, "the bridge entry")
        self.assertEqual(events(read_record(self.record), "bridge-entry"),
                         [(W(app), "local_bridge.py")])

        # The framework: found in the runtime folder, set up in order, run on the app.
        self.assertEqual(events(record, "import"),
                         [("certifi", W(internal) + "\\certifi\\__init__.py"),
                          ("damsul_webui", W(internal) + "\\damsul_webui\\__init__.py")])
        self.assertEqual(events(record, "option"),
                         [("port", port), ("headless", "True"), ("developer_mode", "False"),
                          ("log_level", "'info'"), ("usage_stats", "False"),
                          ("address", "'127.0.0.1'")])
        self.assertEqual(events(record, "logger-level"), [("INFO",)])
        self.assertEqual(events(record, "run"), [(W(app) + "\\main.py", "0")])
        self.assertEqual(events(record, "cwd"), [("serve", W(app))])
        search_path = [entry for when, index, entry in events(record, "sys.path")]
        self.assertEqual((search_path[0], search_path[-1]), (W(app), W(internal)))
        self.assertEqual(address, "127.0.0.1")

        # The page, the browser once, and Ctrl+C ending the server in order.
        self.assertIn("serving " + W(app) + "\\main.py", page)
        with open(self.browser_record) as f:
            self.assertEqual(f.read().split(), ["http://localhost:%s/" % port])
        self.assertEqual(events(record, "console-event"), [("ctrl-c",)])
        self.assertEqual(events(record, "stopped"), [(W(app) + "\\main.py",)])
        self.assertNotIn("unknown-call", [fields[0] for fields in record])

    def test_development_start(self):
        # No runtime folder: the runtime library is found beside the program, the
        # app and the framework where the build says, and no environment step.
        root = korean_install_root(self.workspace)
        os.makedirs(root)
        shutil.copy2(LAUNCHER, os.path.join(root, "DamsulStudio.exe"))
        shutil.copy2(STANDIN, os.path.join(root, "python311.dll"))
        process, out, err = self.start(root)
        wait_for(lambda: events(read_record(self.record), "listening"), 120, "the stand-in's server")
        self.interrupt(root)
        status, lines, errors = self.finish(process, out, err)
        record = read_record(self.record)

        self.assertEqual(status, 0, errors)
        self.assertEqual(events(record, "library"), [(windows_view(root) + "\\python311.dll",)])
        self.assertEqual(events(record, "home"), [])
        self.assertEqual(events(record, "environ-set"), [])
        self.assertEqual(events(record, "bridge-thread"), [])
        framework = os.path.join(SOURCE_ROOT, "launcher", "framework")
        [(module, found)] = events(record, "import")
        self.assertEqual(module, "damsul_webui")
        # The build's folders are this machine's: on the current drive under Wine.
        self.assertEqual(found.replace("/", "\\"),
                         framework.replace("/", "\\") + "\\damsul_webui\\__init__.py")
        [(script, _)] = events(record, "run")
        self.assertTrue(script.replace("/", "\\").endswith("\\examples\\app\\main.py"), script)
        self.assertEqual(lines[0], "[launcher] App dir : " + os.path.join(SOURCE_ROOT, "examples", "app"))

    def test_worker_mode_returns_the_workers_status(self):
        root = self.installed_tree()
        internal = os.path.join(root, "_internal")
        worker = os.path.join(internal, "app", "utils", "whisper_worker.py")
        write(os.path.join(internal, "whisper_models", "tiny", "model.bin"), "")
        model = windows_view(internal) + "\\whisper_models\\tiny"
        for source, status, error in [
                ("def worker_main(args):\n    return 7\nSTATUS = 7\n", 7, ""),
                ("def worker_main(args):\n    pass\n", 0, ""),
                ("raise SystemExit(3)\n", 3, ""),
                (None, 1, "ERROR worker import: [Errno 2] No such file or directory: ")]:
            with self.subTest(source=source):
                if os.path.exists(self.record):
                    os.remove(self.record)
                if source is None:
                    os.remove(worker)
                else:
                    write(worker, source)
                result, lines, errors = self.finish(
                    *self.start(root, "--whisper-worker", "--model", "tiny", "파일 이름.wav"))
                record = read_record(self.record)
                self.assertEqual(result, status, errors)
                self.assertIn(error, errors)
                if status in (0, 7):
                    self.assertEqual(events(record, "worker-main"),
                                     [("damsul_whisper_worker", "--model tiny 파일 이름.wav")])
                    # Set before the runtime started: its C library sees them too.
                    seen = environment(record, "worker")
                    self.assertEqual(seen["DAMSUL_WHISPER_MODEL_DIR"], (model, model))
                    self.assertEqual(seen["HF_HUB_OFFLINE"], ("1", "1"))
                self.assertEqual(events(record, "listening"), [])
                self.assertEqual(lines, [])

    def assemble(self, output, runtime, key, *options, launcher=None):
        return subprocess.run([sys.executable, ASSEMBLE, output, "--launcher", launcher or LAUNCHER,
                               "--updater", UPDATER, "--runtime", runtime, "--update-key", key,
                               *options], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=300)

    def release_key(self):
        private, public = (os.path.join(self.workspace, n) for n in ("release.pem", "release.pub.pem"))
        subprocess.run([sys.executable, PUBLISHER, "keygen", "--no-passphrase", "--private-key",
                        private, "--public-key", public], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=120)
        return private, public

    def test_the_install_archive_unpacks_and_starts(self):
        runtime = os.path.join(self.workspace, "windows-runtime")
        os.makedirs(runtime)
        shutil.copy2(STANDIN, os.path.join(runtime, "python311.dll"))
        write(os.path.join(runtime, "Lib", "os.py"), "")
        private, public = self.release_key()
        output = os.path.join(self.workspace, "DamsulStudio-windows.zip")
        result = self.assemble(output, runtime, public, "--folder", "담슬 AI 스튜디오")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(output, "rb") as f:
            first = f.read()
        # The same inputs give the same archive.
        self.assertEqual(self.assemble(output, runtime, public, "--folder", "담슬 AI 스튜디오")
                         .returncode, 0)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), first)

        local = korean_local_app_data(self.workspace)
        with zipfile.ZipFile(output) as archive:
            names = archive.namelist()
            archive.extractall(local)
        top = "담슬 AI 스튜디오/"
        self.assertTrue(all(n.startswith(top) for n in names), names)
        for name in ["DamsulStudio.exe", "DamsulUpdater.exe", "_internal/python311.dll",
                     "_internal/Lib/os.py", "_internal/update_key.pem", "_internal/app/main.py",
                     "_internal/damsul_webui/__init__.py"]:
            self.assertIn(top + name, names)
        self.assertFalse([n for n in names if "__pycache__" in n or "private" in n.lower()])
        with open(os.path.join(local, top, "_internal", "update_key.pem"), "rb") as f, \
                open(public, "rb") as g:
            self.assertEqual(f.read(), g.read())

        root = os.path.join(local, "담슬 AI 스튜디오")
        process, out, err = self.start(root)
        [(_, port)] = wait_for(lambda: events(read_record(self.record), "listening"), 120,
                               "the unpacked install's server")
        with urllib.request.urlopen("http://127.0.0.1:%s/" % port, timeout=30) as reply:
            self.assertIn(windows_view(root), reply.read().decode("utf-8"))
        self.interrupt(root)
        status, lines, errors = self.finish(process, out, err)
        self.assertEqual(status, 0, errors)
        self.assertEqual(events(read_record(self.record), "library"),
                         [(windows_view(root) + "\\_internal\\python311.dll",)])
        updater = subprocess.run([WINE_RUN, PREFIX, os.path.join(root, "DamsulUpdater.exe"),
                                  "--build-version"], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=120)
        self.assertEqual(updater.returncode, 0, updater.stderr)

    def test_the_install_archive_refuses_what_it_cannot_ship(self):
        good_runtime = os.path.join(self.workspace, "runtime")
        write(os.path.join(good_runtime, "python311.dll"), "MZ")
        no_library = os.path.join(self.workspace, "no-library")
        write(os.path.join(no_library, "Lib", "os.py"), "")
        with_app = os.path.join(self.workspace, "with-app")
        write(os.path.join(with_app, "python311.dll"), "MZ")
        write(os.path.join(with_app, "app", "main.py"), "")
        private, public = self.release_key()
        native = os.path.join(self.workspace, "native-program")
        write(native, "\x7fELF")
        output = os.path.join(self.workspace, "out.zip")
        for runtime, key, launcher, reasons in [
                (no_library, public, None, ["holds no python311.dll"]),
                (with_app, public, None, ["holds names of the install tree: app"]),
                (good_runtime, private, None, ["is not a public key"]),
                (good_runtime, public, native, ["is not a Windows program"]),
                (no_library, private, native, ["is not a Windows program",
                                               "holds no python311.dll", "is not a public key"])]:
            with self.subTest(reasons=reasons):
                result = self.assemble(output, runtime, key, launcher=launcher)
                self.assertEqual(result.returncode, 2, result.stderr)
                refused = result.stderr.splitlines()
                self.assertEqual(len(refused), len(reasons), refused)
                for line, reason in zip(refused, reasons):
                    self.assertTrue(line.startswith("refused: ") and reason in line, line)
                self.assertFalse(os.path.exists(output))
                self.assertEqual([n for n in os.listdir(self.workspace) if n.startswith(".partial")],
                                 [])


if __name__ == "__main__":
    unittest.main()
