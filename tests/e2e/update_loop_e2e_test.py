"""The closed update loop with the real executables: the running app's bridge
starts DamsulUpdater.exe as its child, the updater ends the app, swaps in the
patch served from loopback, starts the app again and confirms it.

Run by CTest with DAMSUL_LAUNCHER and DAMSUL_UPDATER naming the executables.
"""

import io
import json
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.request
import zipfile

from e2e_support import (EXAMPLE_APP, LAUNCHER, PRIVATE_NETWORK, SOURCE_ROOT, LauncherTestCase,
                         app_archive, fetch, korean_local_app_data, make_install_tree, wait_for)
from install_tree import processes_of as app_processes

UPDATER = os.environ.get("DAMSUL_UPDATER", "")
SERVER = os.path.join(SOURCE_ROOT, "common", "http", "http_test_server.py")
BRIDGE = "http://localhost:47789"


def patch_archive(version):
    """The sample payload at another version, as a patch archive."""
    return app_archive(EXAMPLE_APP, version)


def nested_folders_archive(chains=20, depth=1948):
    """The entry script and files at the end of long chains of nested folders."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('deep')\n")
        for chain in range(chains):
            archive.writestr("c%d/" % chain + "a/" * (depth - 1) + "f.txt", "x")
    return data.getvalue()


@unittest.skipUnless(LAUNCHER and UPDATER, "DAMSUL_LAUNCHER and DAMSUL_UPDATER name the programs")
class UpdateLoopTest(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.root = make_install_tree(self.install_root, LAUNCHER, updater=UPDATER,
                                      app=EXAMPLE_APP)
        self.internal = os.path.join(self.root, "_internal")
        self.addCleanup(self.end_app_processes)
        self.server_state = os.path.join(self.workspace, "server")
        os.makedirs(os.path.join(self.server_state, "files"))
        server = subprocess.Popen([sys.executable, SERVER, self.server_state])
        self.addCleanup(server.wait, 30)
        self.addCleanup(pathlib.Path(self.server_state, "stop").touch)
        port_file = os.path.join(self.server_state, "port")
        wait_for(lambda: os.path.exists(port_file), 30, "the patch server")
        self.server = "http://127.0.0.1:%s" % pathlib.Path(port_file).read_text().strip()

    def end_app_processes(self):
        # Only this tree's programs: an updater may still hold its closing notice.
        for program in ("DamsulStudio.exe", "DamsulUpdater.exe"):
            for pid in app_processes(self.root, program):
                os.kill(pid, signal.SIGKILL)

    def serve_file(self, name, data):
        pathlib.Path(self.server_state, "files", name).write_bytes(data)
        return "%s/file/%s" % (self.server, name)

    def bridge(self, path, body=None):
        token = pathlib.Path(self.internal, "bridge_token").read_text()
        request = urllib.request.Request(BRIDGE + path, method="POST" if body else "GET",
                                         data=json.dumps(body).encode() if body else None,
                                         headers={"Content-Type": "application/json",
                                                  "X-Damsul-Bridge-Token": token})
        with urllib.request.urlopen(request, timeout=30) as reply:
            return reply.status, json.loads(reply.read())

    def wait_for_bridge(self):
        wait_for(lambda: os.path.exists(os.path.join(self.internal, "bridge_token")), 60,
                 "the bridge")
        wait_for(lambda: self.bridge_health(), 60, "the bridge to answer")

    def update(self, launcher, url, version, **reply):
        """Asks the running app for the update (with more of the check's reply)
        and waits for the updater's summary."""
        self.wait_for_bridge()
        self.assertEqual(self.bridge("/update", {"url": url, "version": version, **reply})[0],
                         202)
        log = os.path.join(self.internal, "_updater.log")
        done = len(self.summaries(log))
        summaries = wait_for(lambda: self.summaries(log)[done:], 180, "the updater's summary")
        return summaries[0], pathlib.Path(log).read_text(encoding="utf-8")

    @staticmethod
    def summaries(log):
        if not os.path.exists(log):
            return []
        return [line.strip() for line in pathlib.Path(log).read_text(encoding="utf-8").splitlines()
                if "=== 종료 (" in line]

    def bridge_health(self):
        try:
            return self.bridge("/health")[1]
        except OSError:
            return None

    def ports(self, launcher):
        """The ports that the app's starts printed so far, in order."""
        return [int(line.split()[-1]) for line in launcher.output()[0].splitlines()
                if line.startswith("[launcher] Port    : ")]

    def latest_port(self, launcher):
        ports = self.ports(launcher)
        return ports[-1] if ports else None

    def test_patch_is_swapped_in_and_the_app_comes_back(self):
        launcher = self.launch(self.root, env=dict(os.environ, BROWSER="true"))
        first_port = launcher.wait_for_server()
        self.assertIn("버전 1.0.0", fetch(first_port)[1])

        # A release the reply offers to nobody (yet, or any more): the launcher
        # keeps this install out, and the bridge starts no updater.
        url = self.serve_file("patch.zip", patch_archive("2.0.0"))
        self.wait_for_bridge()
        for reply in ({"rollout": {"percent": 0, "since": "2026-12-16T00:00:00Z"}},
                      {"rollout": {"percent": "all"}}, {"update_available": False}):
            with self.subTest(reply=reply):
                self.assertEqual(self.bridge("/update", {"url": url, "version": "2.0.0", **reply}),
                                 (200, {"started": False, "reason": "not offered to this install"}))
        self.assertEqual(app_processes(self.root, "DamsulUpdater.exe"), [])

        summary, log = self.update(launcher, url, "2.0.0",
                                   rollout={"percent": 100, "since": "2026-12-16T00:00:00Z"})

        self.assertTrue(summary.endswith("=== 종료 (패치성공=True, 상태=ok, 재실행=True) ==="), log)
        self.assertIn("=== DamsulUpdater 시작 v2.0.0 root=%s ===" % self.root, log)
        self.assertNotEqual(launcher.process.poll(), None, "the old app was ended")
        wait_for(lambda: len(self.ports(launcher)) == 2, 60, "the app to come back")
        self.assertEqual(len(app_processes(self.root)), 1, launcher.output())
        # Started again by its full path, as the one argument of its command line.
        relaunched = pathlib.Path("/proc/%d/cmdline" % app_processes(self.root)[0]).read_bytes()
        self.assertEqual(relaunched.decode("utf-8").split("\0")[:-1],
                         [os.path.join(self.root, "DamsulStudio.exe")])
        new_port = self.latest_port(launcher)
        if PRIVATE_NETWORK:
            # Where the user left it, although the old app's connections wait out TIME-WAIT.
            self.assertEqual(new_port, first_port)
        wait_for(lambda: "버전 2.0.0" in self.page_or_empty(new_port), 60, "the new version")
        self.assertEqual(wait_for(self.bridge_health, 60, "the bridge")["version"], "2.0.0")
        self.assertEqual(sorted(n for n in os.listdir(self.internal) if n.startswith("app")),
                         ["app"])

        # A damaged archive leaves the app as it is, and running: the bridge asks for
        # --stage-first, so the app was never ended.
        serving = app_processes(self.root)
        started = time.monotonic()
        summary, log = self.update(launcher, self.serve_file("bad.zip", b"PK\x03\x04 not a zip"),
                                   "3.0.0")
        self.assertTrue(summary.endswith("=== 종료 (패치성공=False, 상태=fail, 재실행=True) ==="), log)
        self.assertEqual(app_processes(self.root), serving)
        self.assertEqual(len(self.ports(launcher)), 2)
        self.assertIn("버전 2.0.0", self.page_or_empty(new_port))
        self.assertLess(time.monotonic() - started, 170)

    def test_a_second_updater_of_the_same_install_gives_way(self):
        # The first updater waits on a download that never comes.
        first = subprocess.Popen([UPDATER, "--url", self.server + "/hang", "--root", self.root],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(first.wait)
        self.addCleanup(first.kill)
        log = os.path.join(self.internal, "_updater.log")
        wait_for(lambda: os.path.exists(log) and "패치 다운로드 중..." in
                 pathlib.Path(log).read_text(encoding="utf-8"), 60, "the first updater")
        # The same root spelled another way: a trailing separator and a ".." step.
        spelled = os.path.join(self.root, "_internal", "..") + os.sep
        started = time.monotonic()
        second = subprocess.run([UPDATER, "--url", self.server + "/file/x.zip", "--root", spelled],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(second.returncode, 0)
        self.assertGreaterEqual(time.monotonic() - started, 3.0)
        self.assertIn("업데이트가 이미 진행 중입니다. 잠시만 기다려 주세요.",
                      second.stdout.decode("utf-8"))
        self.assertIn("다른 업데이트가 이미 진행 중 — 이 실행은 종료",
                      pathlib.Path(log).read_text(encoding="utf-8"))
        self.assertIsNone(first.poll(), "the first updater goes on")

    def running_app(self):
        """Starts the app from the tree and waits until it serves."""
        launcher = self.launch(self.root, env=dict(os.environ, BROWSER="true"))
        launcher.wait_for_server()
        return launcher

    def private_temp(self):
        """A temporary folder of this test's own, to see what the updater leaves there:
        the user's own, with Hangul in its path."""
        temp = os.path.join(korean_local_app_data(self.workspace), "Temp")
        os.makedirs(temp, exist_ok=True)
        return temp

    def updater_env(self):
        return dict(os.environ, TMPDIR=self.private_temp())

    def assert_app_back_and_nothing_left(self, log, status="fail"):
        summary = [line for line in log.splitlines() if "=== 종료 (" in line][-1]
        self.assertTrue(summary.endswith("패치성공=False, 상태=%s, 재실행=True) ===" % status)
                        if status == "fail" else
                        summary.endswith("패치성공=True, 상태=ok, 재실행=True) ==="), log)
        wait_for(lambda: app_processes(self.root), 60, "the app to run again")
        self.assertEqual(sorted(n for n in os.listdir(self.internal) if n.startswith("app")),
                         ["app"])
        self.assertEqual(os.listdir(self.private_temp()), [])

    def test_nested_folders_archive_fails_as_damaged_in_little_memory(self):
        self.running_app()
        url = self.serve_file("deep.zip", nested_folders_archive())
        env = self.updater_env()
        limit = 256 * 1024 * 1024
        if os.environ.get("DAMSUL_SANITIZED") == "1":
            # The sanitizer reserves far more address space than any limit allows;
            # its own resident-memory limit stands in for one.
            env["ASAN_OPTIONS"] = "hard_rss_limit_mb=256:" + env.get("ASAN_OPTIONS", "")
            limit_memory = None
        else:
            def limit_memory():
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        # Not captured through pipes: the app started again would hold them open.
        result = subprocess.run([UPDATER, "--url", url, "--root", self.root],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, timeout=300, env=env,
                                preexec_fn=limit_memory)
        self.assertEqual(result.returncode, 1)
        log = pathlib.Path(self.internal, "_updater.log").read_text(encoding="utf-8")
        self.assertIn("lies too deep in folders", log)
        self.assert_app_back_and_nothing_left(log)
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(),
                         pathlib.Path(EXAMPLE_APP, "main.py").read_text())

    def test_a_reader_that_leaves_does_not_stop_the_update(self):
        self.running_app()
        url = self.serve_file("patch.zip", patch_archive("2.0.0"))
        updater = subprocess.Popen([UPDATER, "--url", url, "--version", "2.0.0", "--root",
                                    self.root], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, env=self.updater_env())
        self.addCleanup(updater.wait, 60)
        for _ in range(7):  # as `| head -n 7` would
            updater.stdout.readline()
        updater.stdout.close()
        self.assertEqual(updater.wait(120), 0)
        log = pathlib.Path(self.internal, "_updater.log").read_text(encoding="utf-8")
        self.assert_app_back_and_nothing_left(log, status="ok")
        self.assertIn("'version': '2.0.0'",
                      pathlib.Path(self.internal, "app", "config.py").read_text())

    def test_a_request_to_end_during_the_download_starts_the_app_again(self):
        self.running_app()
        updater = subprocess.Popen([UPDATER, "--url", self.server + "/hang", "--root", self.root],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, env=self.updater_env())
        self.addCleanup(updater.wait, 60)
        log = os.path.join(self.internal, "_updater.log")
        wait_for(lambda: os.path.exists(log) and "패치 다운로드 중..." in
                 pathlib.Path(log).read_text(encoding="utf-8"), 60, "the download")
        self.assertFalse(app_processes(self.root), "the app was ended first")
        started = time.monotonic()
        updater.send_signal(signal.SIGTERM)
        self.assertEqual(updater.wait(60), 1)
        # Well below the closing hold (15 s): nobody is left to read it.
        self.assertLess(time.monotonic() - started, 5, "no closing hold")
        text = pathlib.Path(log).read_text(encoding="utf-8")
        self.assertIn("업데이트가 중단됨", text)
        self.assert_app_back_and_nothing_left(text)

    def test_the_launcher_undoes_an_update_killed_between_its_two_swap_renames(self):
        # strace kills the real updater as it enters its second rename (app_upd -> app),
        # after app -> app_bak: the complete old app then lies in app_bak only.
        probe = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                               capture_output=True)
        if probe.returncode != 0:
            self.skipTest("strace cannot trace here: " + probe.stderr.decode(errors="replace"))
        old_app = self.running_app()
        url = self.serve_file("patch.zip", patch_archive("2.0.0"))
        killed = subprocess.run(
            ["strace", "-qq", "-o", os.devnull, "-e", "trace=renameat2",
             "-e", "inject=renameat2:signal=KILL:when=2",
             UPDATER, "--url", url, "--version", "2.0.0", "--root", self.root],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=self.updater_env(), timeout=300)
        self.assertNotEqual(killed.returncode, 0)
        old_app.process.wait(30)
        self.assertFalse(os.path.exists(os.path.join(self.internal, "app")))
        self.assertTrue(os.path.exists(os.path.join(self.internal, "app_bak", "main.py")))

        launcher = self.launch(self.root, env=dict(os.environ, BROWSER="true"))
        port = launcher.wait_for_server()
        self.assertIn("버전 1.0.0", fetch(port)[1])
        out, _ = launcher.output()
        self.assertIn("[updater] 중단된 업데이트를 되돌렸습니다 — 이전 버전으로 실행합니다.\n", out)

    def log_text(self):
        log = os.path.join(self.internal, "_updater.log")
        return pathlib.Path(log).read_text(encoding="utf-8") if os.path.exists(log) else ""

    def test_stage_first_keeps_the_app_serving_while_the_patch_downloads(self):
        launcher = self.running_app()
        port = launcher.chosen_port()
        # The archive arrives in 20 pieces 150 ms apart: 3 s in which the app serves.
        self.serve_file("patch.zip", patch_archive("2.0.0"))
        url = "%s/slow/20/150/patch.zip" % self.server
        updater = subprocess.Popen([UPDATER, "--url", url, "--version", "2.0.0", "--root",
                                    self.root, "--stage-first"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=self.updater_env())
        self.addCleanup(updater.wait, 60)
        wait_for(lambda: "패치 다운로드 중..." in self.log_text(), 60, "the download")
        served_during_the_download = 0
        while "다운로드 완료" not in self.log_text() and updater.poll() is None:
            self.assertIn("버전 1.0.0", fetch(port)[1], "the old app serves")
            served_during_the_download += 1
            time.sleep(0.1)
        self.assertGreater(served_during_the_download, 0)
        self.assertEqual(updater.wait(120), 0, self.log_text())
        log = self.log_text()
        # Fetched and unpacked before the app was ended.
        self.assertLess(log.index("다운로드 완료"), log.index("앱 종료 확인"), log)
        self.assertNotEqual(launcher.process.poll(), None, "the old app was ended")
        self.assert_app_back_and_nothing_left(log, status="ok")
        # The app started again prints to the updater's console: it is found by its page.
        ports = [port] if PRIVATE_NETWORK else [8502] + list(range(8510, 8530))
        wait_for(lambda: any("버전 2.0.0" in self.page_or_empty(p) for p in ports), 60,
                 "the new version")

    def test_stage_first_that_cannot_fetch_leaves_the_app_running(self):
        launcher = self.running_app()
        url = self.serve_file("bad.zip", b"PK\x03\x04 not a zip")
        result = subprocess.run([UPDATER, "--url", url, "--root", self.root, "--stage-first"],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, env=self.updater_env(), timeout=300)
        self.assertEqual(result.returncode, 1)
        self.assertIsNone(launcher.process.poll(), "the app was never ended")
        self.assertEqual(app_processes(self.root), [launcher.process.pid])
        self.assert_app_back_and_nothing_left(self.log_text())
        self.assertNotIn("앱 종료 확인", self.log_text())

    def test_stage_only_stages_for_the_next_start_and_ends_nothing(self):
        launcher = self.running_app()
        port = launcher.chosen_port()
        cases = [("bad.zip", b"PK\x03\x04 not a zip", 1, "상태=fail"),
                 ("patch.zip", patch_archive("2.0.0"), 0, "상태=staged")]
        for name, data, status, outcome in cases:
            with self.subTest(outcome=outcome):
                result = subprocess.run(
                    [UPDATER, "--url", self.serve_file(name, data), "--root", self.root,
                     "--stage-only"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL, env=self.updater_env(), timeout=300)
                self.assertEqual(result.returncode, status, self.log_text())
                summary = [line for line in self.log_text().splitlines() if "=== 종료 (" in line]
                self.assertIn("(패치성공=False, %s, 재실행=False)" % outcome, summary[-1])
                self.assertIsNone(launcher.process.poll(), "the app was never ended")
                self.assertIn("버전 1.0.0", fetch(port)[1])
                self.assertEqual(os.listdir(self.private_temp()), [])
        self.assertEqual(sorted(n for n in os.listdir(self.internal) if n.startswith("app")),
                         ["app", "app_new"])
        self.assertTrue(os.path.exists(os.path.join(self.internal, "UPDATE_PENDING")))

        # The next start swaps the staged patch in before it serves.
        launcher.stop()
        again = self.launch(self.root, env=dict(os.environ, BROWSER="true"))
        self.assertIn("버전 2.0.0", fetch(again.wait_for_server())[1])
        self.assertIn("[updater] 패치 적용 완료.\n", again.output()[0])
        self.assertEqual(sorted(n for n in os.listdir(self.internal) if n.startswith("app")),
                         ["app"])

    def test_help_prints_the_usage_and_touches_nothing(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                result = subprocess.run([UPDATER, flag, "--root", self.root],
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 0)
                out = result.stdout.decode("utf-8")
                self.assertTrue(out.startswith("사용법: DamsulUpdater.exe [-h] --url URL"), out)
                for option in ("--stage-first", "--stage-only"):
                    self.assertIn("\n  " + option + "  ", out)
                self.assertEqual(result.stderr, b"")
        self.assertFalse(os.path.exists(os.path.join(self.internal, "_updater.log")))

    def page_or_empty(self, port):
        try:
            return fetch(port)[1]
        except OSError:
            return ""


if __name__ == "__main__":
    unittest.main()
