"""The real DamsulStudio.exe in installed mode: staged patch, environment, local
bridge and speech worker mode, with the real runtime.

Run by CTest with the executable's path in DAMSUL_LAUNCHER.
"""

import json
import os
import pathlib
import py_compile
import shutil
import socket
import subprocess
import time
import unittest
import urllib.request

from e2e_support import (EXAMPLE_APP, LAUNCHER, LauncherTestCase, PatchServer, app_archive,
                         fetch, hold_ports, start_lines, status_of, write)

UPDATER = os.environ.get("DAMSUL_UPDATER", "")

BRIDGE_PORT = 47789
VARIABLES = ["PATH", "HF_HUB_OFFLINE", "TRANSFORMERS_OFFLINE", "HF_HUB_DISABLE_TELEMETRY",
             "HF_HUB_DISABLE_IMPLICIT_TOKEN", "SSL_CERT_FILE", "CURL_CA_BUNDLE",
             "REQUESTS_CA_BUNDLE", "DAMSUL_WHISPER_MODEL_DIR", "DAMSUL_WHISPER_SUBPROCESS",
             "IMAGEIO_FFMPEG_EXE", "PYTHONIOENCODING"]

# An entry script that shows the variables as the payload sees them and as a
# process that it starts sees them.
SHOW_ENVIRONMENT = """
import json, os, subprocess
names = %r
child = dict(line.split("=", 1) for line in
             subprocess.run(["/usr/bin/env"], capture_output=True, text=True).stdout.splitlines()
             if "=" in line)
print("ENV " + json.dumps({"payload": {n: os.environ.get(n) for n in names},
                           "child": {n: child.get(n) for n in names}}))
""" % (VARIABLES,)


def page_json(page, marker):
    line = next(line for line in page.splitlines() if marker in line)
    return json.loads(line[line.index(marker) + len(marker):].replace("&quot;", '"'))


def bridge_health(timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        try:
            with urllib.request.urlopen("http://localhost:%d/health" % BRIDGE_PORT, timeout=5) as r:
                return json.loads(r.read())
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


@unittest.skipUnless(LAUNCHER, "DAMSUL_LAUNCHER names the launcher to test")
class EnvironmentAndBridgeTest(LauncherTestCase):
    def serve(self, root, env):
        launcher = self.launch(root, env=dict(env, BROWSER="true"))
        port = launcher.wait_for_server()
        status, page = fetch(port)
        self.assertEqual(status, 200, page)
        return launcher, page

    def test_every_variable_reaches_the_payload_and_its_children(self):
        root = self.tree(app=self.app_with(SHOW_ENVIRONMENT))
        internal = os.path.join(root, "_internal")
        write(os.path.join(internal, "whisper_models", "tiny", "model.bin"), "weights")
        write(os.path.join(internal, "ffmpeg.exe"), "")
        write(os.path.join(internal, "ffmpeg-win-x86_64-v7.1.exe"), "")
        env = dict(os.environ, PATH="/usr/bin:/bin", DAMSUL_WHISPER_MODEL_DIR="inherited",
                   SSL_CERT_FILE="inherited")
        launcher, page = self.serve(root, env)
        seen = page_json(page, "ENV ")
        out, _ = launcher.output()

        bundle = subprocess.run(  # the provider of the system's runtime, which the launcher asks
            ["/usr/bin/python3", "-c", "import certifi; print(certifi.where())"],
            capture_output=True, text=True, check=True).stdout.strip()
        model_dir = os.path.join(internal, "whisper_models", "tiny")
        ffmpeg = os.path.join(internal, "ffmpeg.exe")
        expected = {
            "PATH": internal + ":/usr/bin:/bin", "HF_HUB_OFFLINE": "1",
            "TRANSFORMERS_OFFLINE": "1", "HF_HUB_DISABLE_TELEMETRY": "1",
            "HF_HUB_DISABLE_IMPLICIT_TOKEN": "1", "SSL_CERT_FILE": bundle,
            "CURL_CA_BUNDLE": bundle, "REQUESTS_CA_BUNDLE": bundle,
            "DAMSUL_WHISPER_MODEL_DIR": model_dir, "DAMSUL_WHISPER_SUBPROCESS": "1",
            "IMAGEIO_FFMPEG_EXE": ffmpeg, "PYTHONIOENCODING": "utf-8",
        }
        self.assertEqual(seen["payload"], expected)
        self.assertEqual(seen["child"], expected)
        lines = [line for line in out.splitlines() if line.startswith("[launcher]")]
        self.assertEqual(lines[:4], [
            "[launcher] SSL CA: " + bundle,
            "[launcher] whisper model: " + model_dir,
            "[launcher] local_bridge thread started (port 47789)",
            "[launcher] ffmpeg: " + ffmpeg,
        ])
        self.assertEqual(len(start_lines(out)), 4)

    def test_missing_files_set_nothing_and_an_absent_path_gets_one_separator(self):
        root = self.tree(app=self.app_with(SHOW_ENVIRONMENT))
        internal = os.path.join(root, "_internal")
        os.makedirs(os.path.join(internal, "whisper_models", "tiny", "model.bin"))  # a folder
        env = {k: v for k, v in os.environ.items() if k not in ("PATH", "IMAGEIO_FFMPEG_EXE")}
        env["DAMSUL_WHISPER_MODEL_DIR"] = "inherited"
        launcher, page = self.serve(root, env)
        seen = page_json(page, "ENV ")["payload"]
        out, _ = launcher.output()
        self.assertEqual(seen["PATH"], internal + ":")
        self.assertEqual(seen["DAMSUL_WHISPER_MODEL_DIR"], "inherited")
        self.assertEqual(seen["DAMSUL_WHISPER_SUBPROCESS"], "1")
        self.assertIsNone(seen["IMAGEIO_FFMPEG_EXE"])
        self.assertNotIn("whisper model:", out)
        self.assertNotIn("ffmpeg:", out)

    def test_the_bridge_serves_the_sample_payload(self):
        launcher, _ = self.serve(self.tree(), dict(os.environ))
        self.assertEqual(bridge_health(), {"status": "ok", "version": "1.0.0"})
        self.assertEqual(launcher.stop(), 0)

    def test_the_bridge_and_the_web_ui_answer_only_this_computers_names(self):
        root = self.tree()
        token_file = os.path.join(root, "_internal", "bridge_token")
        write(token_file, "an old token")
        os.chmod(token_file, 0o644)
        launcher, _ = self.serve(root, dict(os.environ))
        bridge_health()
        # The token file is made anew, for this user alone.
        self.assertEqual(os.stat(token_file).st_mode & 0o777, 0o600)
        with open(token_file) as f:
            token = f.read()
        self.assertNotEqual(token, "an old token")

        web_port = launcher.chosen_port()
        for port, path in ((BRIDGE_PORT, "/health"), (web_port, "/")):
            for host, status in (("localhost:%d" % port, 200), ("127.0.0.1:%d" % port, 200),
                                 ("[::1]:%d" % port, 200), ("localhost", 200),
                                 ("127.0.0.1", 200), ("[::1]", 200), ("LocalHost", 200),
                                 ("rebound.example:%d" % port, 403), ("rebound.example", 403),
                                 ("localhost:1", 403), ("localhost:", 403),
                                 ("127.0.0.1.example", 403), ("::1", 403)):
                with self.subTest(port=port, host=host):
                    self.assertEqual(status_of(port, path, {"Host": host}), status)
        # No Host header at all is no name of this computer either.
        self.assertEqual(status_of(web_port, "/", {}), 403)

        # Any wrong token is refused the same way, whatever its characters.
        host = {"Host": "localhost:%d" % BRIDGE_PORT}
        for given in (b"", b"wrong", "토큰".encode("utf-8"), b"\xff\xfe", token[:-1].encode()):
            with self.subTest(token=given):
                self.assertEqual(status_of(BRIDGE_PORT, "/update",
                                           dict(host, **{"X-Damsul-Bridge-Token": given}),
                                           method="POST"), 403)
        self.assertEqual(launcher.stop(), 0)

    def wait_for_error_output(self, launcher, text):
        deadline = time.monotonic() + 30
        while text not in launcher.output()[1]:
            self.assertLess(time.monotonic(), deadline, launcher.output())
            time.sleep(0.1)
        return launcher.output()[1]

    def test_a_taken_bridge_port_leaves_the_web_ui_running(self):
        # The sample bridge's server reports a taken port itself and asks to exit:
        # that ends only the bridge thread, without the launcher's line.
        held = hold_ports([BRIDGE_PORT])
        self.addCleanup(lambda: [s.close() for s in held])
        launcher, page = self.serve(self.tree(), dict(os.environ))
        err = self.wait_for_error_output(launcher, "Port 47789 is in use")
        self.assertNotIn("local_bridge thread error", err)
        self.assertIn("담슬 AI 스튜디오", fetch(launcher.chosen_port())[1])
        self.assertEqual(launcher.stop(), 0)

    def test_a_failing_bridge_is_reported_and_the_web_ui_goes_on(self):
        app = self.app_with("print('web UI alive')\n")
        write(os.path.join(app, "local_bridge.py"), "raise RuntimeError('브리지 설정 오류')\n")
        launcher, page = self.serve(self.tree(app=app), dict(os.environ))
        self.assertIn("web UI alive", page)
        err = self.wait_for_error_output(launcher, "local_bridge thread error")
        self.assertIn("[launcher] local_bridge thread error: 브리지 설정 오류\n", err)
        self.assertEqual(launcher.stop(), 0)


@unittest.skipUnless(LAUNCHER and UPDATER, "DAMSUL_LAUNCHER and DAMSUL_UPDATER name the programs")
class CheckUpdateCommandTest(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.server = PatchServer(os.path.join(self.workspace, "server"))
        self.addCleanup(self.server.stop)
        self.root = self.tree()
        self.app = os.path.join(self.root, "_internal", "app")

    def check(self, reply):
        self.server.serve("check", json.dumps(reply))
        env = dict(os.environ, DAMSUL_UPDATE_API=self.server.base + "/file",
                   TMPDIR=self.workspace)
        return subprocess.run([os.path.join(self.root, "DamsulStudio.exe"), "--check-update"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=env)

    def version(self):
        with open(os.path.join(self.app, "config.py")) as f:
            return f.read()

    def test_up_to_date_then_applied_then_refused(self):
        result = self.check({"update_available": False})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode("utf-8"),
                         "[updater] 현재 버전: v1.0.0\n[updater] 최신 버전입니다.\n")
        self.assertIn("/file/check?current_version=1.0.0", self.server.requests())

        url = self.server.serve("patch.zip", app_archive(EXAMPLE_APP, "2.0.0"))
        result = self.check({"update_available": True, "version": "2.0.0", "download_url": url})
        self.assertEqual(result.returncode, 0, result.stderr)
        out = result.stdout.decode("utf-8")
        self.assertTrue(out.endswith("[updater] v2.0.0 패치 적용 완료!\n"), out)
        self.assertNotIn("[launcher]", out)  # no runtime, no server, no browser
        self.assertIn("'version': '2.0.0'", self.version())
        self.assertFalse(os.path.exists(self.app + "_backup"))
        leftovers = [n for n in os.listdir(self.workspace)
                     if n.startswith(("damsul_patch", "damsul_upd_"))]
        self.assertEqual(leftovers, [])

        bad = self.server.serve("bad.zip", b"PK\x03\x04 no archive")
        result = self.check({"update_available": True, "version": "3.0.0", "download_url": bad})
        self.assertEqual(result.returncode, 1)
        self.assertIn("[updater] 복원 완료. 기존 버전으로 실행합니다.", result.stdout.decode("utf-8"))
        self.assertIn("'version': '2.0.0'", self.version())

    def test_an_update_in_progress_is_not_disturbed(self):
        updater = subprocess.Popen([UPDATER, "--url", self.server.base + "/hang", "--root",
                                    self.root], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(updater.wait)
        self.addCleanup(updater.kill)
        log = os.path.join(self.root, "_internal", "_updater.log")
        deadline = time.monotonic() + 60
        while not (os.path.exists(log) and
                   "패치 다운로드 중..." in pathlib.Path(log).read_text(encoding="utf-8")):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)
        result = self.check({"update_available": True})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode("utf-8"),
                         "[updater] 업데이트가 이미 진행 중 — 확인 건너뜀\n")
        self.assertFalse([r for r in self.server.requests() if "check" in r])


@unittest.skipUnless(LAUNCHER, "DAMSUL_LAUNCHER names the launcher to test")
class StagedPatchTest(LauncherTestCase):
    def test_the_staged_payload_is_served_and_nothing_is_left(self):
        root = self.tree(app=self.app_with("print('old version')\n"))
        internal = os.path.join(root, "_internal")
        shutil.copytree(EXAMPLE_APP, os.path.join(internal, "app_new"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        write(os.path.join(internal, "app_new", "main.py"), "print('staged version')\n")
        write(os.path.join(internal, "UPDATE_PENDING"), "2026-12-15 10:00:00")
        launcher = self.launch(root, env=dict(os.environ, BROWSER="true"))
        port = launcher.wait_for_server()
        self.assertIn("staged version", fetch(port)[1])
        self.assertEqual(bridge_health()["status"], "ok")
        self.assertEqual(launcher.stop(), 0)
        out, _ = launcher.output()
        self.assertEqual(out.splitlines()[:2], ["[updater] 대기 중인 패치 적용 중...",
                                                "[updater] 패치 적용 완료."])
        self.assertEqual(sorted(n for n in os.listdir(internal) if n.startswith(("app", "UPDATE"))),
                         ["app"])


@unittest.skipUnless(LAUNCHER, "DAMSUL_LAUNCHER names the launcher to test")
class SpeechWorkerTest(LauncherTestCase):
    def worker_tree(self, source=None, compiled=None, model=False):
        app = self.app_with("raise SystemExit('the web UI must not start in worker mode')\n")
        if source is not None:
            write(os.path.join(app, "utils", "whisper_worker.py"), source)
        if compiled is not None:
            staging = os.path.join(self.workspace, "compiled_source.py")
            write(staging, compiled)
            os.makedirs(os.path.join(app, "utils"), exist_ok=True)
            py_compile.compile(staging, cfile=os.path.join(app, "utils", "whisper_worker.pyc"),
                               doraise=True)
        root = self.tree(app=app)
        if model:
            write(os.path.join(root, "_internal", "whisper_models", "tiny", "model.bin"), "w")
        return root

    def run_worker(self, root, args, env=None):
        return subprocess.run([os.path.join(root, "DamsulStudio.exe"), *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                              env=env if env is not None else dict(os.environ))

    ECHO = ("import json, os, sys\n"
            "def worker_main(args):\n"
            "    print(json.dumps({'form': 'source', 'args': args, 'name': __name__,\n"
            "        'model': os.environ.get('DAMSUL_WHISPER_MODEL_DIR'),\n"
            "        'offline': os.environ.get('HF_HUB_OFFLINE'),\n"
            "        'subprocess': os.environ.get('DAMSUL_WHISPER_SUBPROCESS'),\n"
            "        'cwd': os.getcwd()}))\n")

    def test_arguments_after_the_first_flag(self):
        root = self.worker_tree(source=self.ECHO)
        cases = [
            (["--whisper-worker"], []),
            (["a", "--whisper-worker", "b", "--whisper-worker", "c"], ["b", "--whisper-worker", "c"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                result = self.run_worker(root, args)
                self.assertEqual(result.returncode, 0, result.stderr)
                report = json.loads(result.stdout)
                self.assertEqual(report["args"], expected)
                self.assertEqual(report["name"], "damsul_whisper_worker")
                self.assertEqual(report["offline"], "1")
                self.assertIsNone(report["subprocess"])  # the environment step never runs
                self.assertEqual(report["cwd"], os.getcwd())

    def test_a_lone_surrogate_is_replaced_on_both_streams(self):
        # What an undecodable file name gives print(): never an escape, never an error.
        source = ("import sys\n"
                  "def worker_main(args):\n"
                  "    print('A\\udcffB')\n"
                  "    print('A\\udcffB', file=sys.stderr)\n")
        result = self.run_worker(self.worker_tree(source), ["--whisper-worker"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"A?B\n")
        self.assertTrue(result.stderr.startswith(b"A?B\n"), result.stderr)

    def test_source_form_first_else_compiled_form(self):
        compiled = "def worker_main(args):\n    print('compiled')\n"
        cases = [("source and compiled", self.ECHO, compiled, "source"),
                 ("compiled only", None, compiled, "compiled")]
        for name, source, pyc, expected in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.workspace, "app_source"), True)
                shutil.rmtree(self.install_root, True)
                result = self.run_worker(self.worker_tree(source, pyc), ["--whisper-worker"])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(expected, result.stdout.decode("utf-8"))

    def test_exit_statuses(self):
        cases = [
            ("returns 3", "def worker_main(args):\n    return 3\n", 3, ""),
            ("returns nothing", "def worker_main(args):\n    pass\n", 0, ""),
            ("exit request 4", "import sys\ndef worker_main(args):\n    sys.exit(4)\n", 4, ""),
            ("exit request on load", "raise SystemExit(5)\n", 5, ""),
            # An undecodable file name reaches print() as a lone surrogate: it is
            # replaced, and the worker's own status stands.
            ("prints a lone surrogate", "def worker_main(args):\n    print('name \\udcff')\n"
             "    return 6\n", 6, ""),
            ("raises", "def worker_main(args):\n    raise ValueError('음성 모델 오류')\n", 1,
             "ERROR worker import: 음성 모델 오류\n"),
            ("no worker_main", "x = 1\n", 1, "ERROR worker import: "),
            ("missing", None, 1, "ERROR worker import: "),
        ]
        for name, source, status, err in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.workspace, "app_source"), True)
                shutil.rmtree(self.install_root, True)
                result = self.run_worker(self.worker_tree(source), ["--whisper-worker"])
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(result.stderr.decode("utf-8").startswith(err), result.stderr)

    def test_model_folder_only_when_not_inherited(self):
        root = self.worker_tree(source=self.ECHO, model=True)
        model_dir = os.path.join(root, "_internal", "whisper_models", "tiny")
        fresh = {k: v for k, v in os.environ.items() if k != "DAMSUL_WHISPER_MODEL_DIR"}
        for env, expected in [(fresh, model_dir), (dict(fresh, DAMSUL_WHISPER_MODEL_DIR="mine"), "mine")]:
            with self.subTest(expected=expected):
                result = self.run_worker(root, ["--whisper-worker"], env)
                self.assertEqual(json.loads(result.stdout)["model"], expected)

    def test_a_staged_patch_waits_for_the_next_normal_start(self):
        root = self.worker_tree(source=self.ECHO)
        internal = os.path.join(root, "_internal")
        write(os.path.join(internal, "app_new", "main.py"), "print('staged')\n")
        write(os.path.join(internal, "UPDATE_PENDING"), "")
        result = self.run_worker(root, ["--whisper-worker"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.exists(os.path.join(internal, "app_new", "main.py")))
        self.assertTrue(os.path.exists(os.path.join(internal, "UPDATE_PENDING")))
        self.assertNotIn(b"[updater]", result.stdout)


if __name__ == "__main__":
    unittest.main()
