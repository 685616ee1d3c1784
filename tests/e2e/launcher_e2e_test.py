"""The real DamsulStudio.exe on real install trees, with the real runtime.

Run by CTest with the executable's path in DAMSUL_LAUNCHER.
"""

import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from e2e_support import (EXAMPLE_APP, LAUNCHER, PRIVATE_NETWORK, LauncherTestCase, bindable, fetch,
                         hold_ports, missing_app_message, start_lines, time_wait_connections)


def fetch_until_the_server_closes(port):
    """One page over a connection that the server ends first (HTTP/1.0), so that
    the server's side of it waits out TIME-WAIT; returns the answer."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as connection:
        connection.sendall(b"GET / HTTP/1.0\r\nHost: localhost\r\n\r\n")
        answer = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                return answer.decode("utf-8")
            answer += piece


@unittest.skipUnless(LAUNCHER, "DAMSUL_LAUNCHER names the launcher to test")
class LauncherEndToEndTest(LauncherTestCase):
    def recording_browser(self):
        """A $BROWSER that notes when and with what it was called."""
        record = os.path.join(self.workspace, "browser_calls")
        script = os.path.join(self.workspace, "browser.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho "$(date +%%s.%%N) $*" >> %s\n' % record)
        os.chmod(script, 0o755)
        return script, record

    def test_help_prints_the_usage_and_starts_nothing(self):
        root = self.tree()
        # A staged patch that any start would swap in first thing.
        staged = os.path.join(root, "_internal", "app_new")
        shutil.copytree(EXAMPLE_APP, staged, ignore=shutil.ignore_patterns("__pycache__"))
        marker = pathlib.Path(root, "_internal", "UPDATE_PENDING")
        marker.write_text("2026-12-15 14:03:05")
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                result = subprocess.run([os.path.join(root, "DamsulStudio.exe"), flag],
                                        stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(result.returncode, 0, result.stderr)
                out = result.stdout.decode("utf-8")
                self.assertTrue(
                    out.startswith("사용법: DamsulStudio.exe [-h] [--build-version] [--check-update]\n"),
                    out)
                self.assertIn("--check-update", out)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(start_lines(out), [])
                self.assertTrue(marker.exists() and os.path.isdir(staged), "nothing applied")
        # The build's version: one line, the same from both programs, nothing started.
        versions = []
        for program in (os.path.join(root, "DamsulStudio.exe"), os.environ["DAMSUL_UPDATER"]):
            result = subprocess.run([program, "--build-version"],
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertRegex(result.stdout.decode("utf-8"), r"^\d+\.\d+\.\d+\S*\n$")
            versions.append(result.stdout)
        self.assertEqual(versions[0], versions[1])
        self.assertTrue(marker.exists() and os.path.isdir(staged), "nothing applied")

    @unittest.skipUnless(PRIVATE_NETWORK, "needs a loopback of its own (tests/e2e/sandboxed.sh)")
    def test_a_restarted_launcher_gets_its_port_back_while_old_connections_wait(self):
        root = self.tree()
        env = dict(os.environ, BROWSER="true")
        first = self.launch(root, env=env)
        self.assertEqual(first.wait_for_server(), 8502)
        for _ in range(3):
            self.assertIn("버전 1.0.0", fetch_until_the_server_closes(8502))
        self.assertEqual(first.stop(), 0)
        # The premise: closed connections of 8502 wait out TIME-WAIT, which keeps a
        # bind without address reuse off the port.
        self.assertGreater(time_wait_connections(8502), 0)
        self.assertFalse(bindable(8502, reuse=False))

        again = self.launch(root, env=env)
        self.assertEqual(again.wait_for_server(), 8502)
        self.assertIn("버전 1.0.0", fetch(8502)[1])
        # A port that really listens is still refused: the next start falls back.
        third = self.launch(root, env=env)
        self.assertEqual(third.wait_for_server(), 8510)

    def test_the_page_is_titled_by_the_app_never_by_the_scripts_path(self):
        cases = [(EXAMPLE_APP, "<title>담슬 AI 스튜디오</title>"),
                 (None, "<title>main.py</title>")]  # a script that shows no title
        for app, title in cases:
            with self.subTest(title=title):
                if app is None:
                    app = self.app_with("print('no title of its own')\n")
                root = self.tree(app=app)
                launcher = self.launch(root, env=dict(os.environ, BROWSER="true"))
                try:
                    page = fetch(launcher.wait_for_server())[1]
                finally:
                    self.assertEqual(launcher.stop(), 0)
                self.assertIn(title, page)
                self.assertNotIn(os.path.join(root, "_internal"), page.split("</title>")[0])
                shutil.rmtree(root)

    def test_missing_app_message_with_closed_input(self):
        root = self.tree(app=None)
        result = subprocess.run([os.path.join(root, "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        entry = os.path.join(root, "_internal", "app", "main.py")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"")
        self.assertEqual(result.stderr.decode("utf-8"), missing_app_message(entry))

    def test_worker_flag_anywhere_is_taken_before_the_entry_script_test(self):
        root = self.tree(app=None)
        result = subprocess.run([os.path.join(root, "DamsulStudio.exe"), "a", "--whisper-worker", "b"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        stderr = result.stderr.decode("utf-8")
        self.assertNotIn("앱 코드 폴더를 찾을 수 없습니다", stderr)
        self.assertTrue(stderr.startswith("ERROR worker import: "), stderr)
        self.assertEqual(result.returncode, 1)

    def test_missing_runtime_names_what_was_looked_for(self):
        root = self.tree(runtime=False)
        result = subprocess.run([os.path.join(root, "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(os.path.join(root, "_internal", "libpython3.11.so.1.0"),
                      result.stderr.decode("utf-8"))
        self.assertEqual(result.stdout, b"")

    def test_no_free_port_fails_before_the_console_lines(self):
        root = self.tree()
        held = hold_ports([8502] + list(range(8510, 8530)))
        self.addCleanup(lambda: [s.close() for s in held])
        result = subprocess.run([os.path.join(root, "DamsulStudio.exe")], stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("사용 가능한 포트를 찾을 수 없습니다.", result.stderr.decode("utf-8"))
        self.assertEqual(start_lines(result.stdout.decode("utf-8")), [])

    def test_serves_the_entry_script_and_opens_the_browser_once(self):
        root = self.tree(app=self.app_with(
            "import os, sys\n"
            "print('entry script ran in', os.getcwd(), 'argv', sys.argv[1:])\n"))
        app_dir = os.path.join(root, "_internal", "app")
        held = hold_ports([8502, 8510])
        self.addCleanup(lambda: [s.close() for s in held])
        browser, record = self.recording_browser()
        # 8511 unless an earlier test's connections still linger there.
        expected = next(p for p in range(8511, 8530) if bindable(p))
        launcher = self.launch(root, env=dict(os.environ, BROWSER=browser))
        try:
            self.assertEqual(launcher.wait_for_server(), expected)
            status, page = fetch(expected)
            self.assertEqual(status, 200)
            self.assertIn("entry script ran in %s argv []" % app_dir, page)
            deadline = time.monotonic() + 30
            while not os.path.exists(record) and time.monotonic() < deadline:
                time.sleep(0.1)
            time.sleep(0.5)  # a second call would come right after the first
        finally:
            status = launcher.stop()
        out, err = launcher.output()
        self.assertEqual(status, 0, err)
        self.assertEqual(start_lines(out), [
            "[launcher] App dir : " + app_dir,
            "[launcher] Main    : " + os.path.join(app_dir, "main.py"),
            "[launcher] Port    : %d" % expected,
            "[launcher] Browser : http://localhost:%d" % expected,
        ])
        with open(record) as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 1, calls)
        called_at, url = calls[0].split(" ", 1)
        self.assertEqual(url, "http://localhost:%d" % expected)
        # The launcher started before `started`; the call comes 3.0 s after its timer began.
        self.assertGreaterEqual(float(called_at) - (time.time() - (time.monotonic() - launcher.started)),
                                2.9)

    def test_a_failing_script_shows_an_error_page_and_the_server_goes_on(self):
        root = self.tree(app=self.app_with("raise ValueError('payload broke')\n"))
        launcher = self.launch(root, env=dict(os.environ, BROWSER="true"))
        try:
            port = launcher.wait_for_server()
            for _ in range(2):
                status, page = fetch(port)
                self.assertEqual(status, 500)
                self.assertIn("ValueError: payload broke", page)
        finally:
            self.assertEqual(launcher.stop(), 0)

    @unittest.skipUnless(shutil.which("chromium"), "chromium is not installed")
    def test_a_real_browser_renders_the_sample_page(self):
        root = self.tree()
        launcher = self.launch(root, env=dict(os.environ, BROWSER="true"))
        try:
            port = launcher.wait_for_server()
            profile = os.path.join(self.workspace, "profile")
            dom = subprocess.run(
                ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--dump-dom",
                 "http://localhost:%d" % port],
                capture_output=True, timeout=120).stdout.decode("utf-8")
        finally:
            self.assertEqual(launcher.stop(), 0)
        self.assertIn("<h1>담슬 AI 스튜디오</h1>", dom)
        self.assertIn("버전 1.0.0", dom)


if __name__ == "__main__":
    unittest.main()
