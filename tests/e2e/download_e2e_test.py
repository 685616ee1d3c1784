"""Downloads with the real executables (natively): the progress line on a
pseudo-terminal and nothing of it when the output is redirected, for the
launcher's check and the updater; and a download resumed by the next run after
the first was killed, or fetched whole when the piece kept in between was
altered.

Run by CTest with DAMSUL_LAUNCHER and DAMSUL_UPDATER naming the executables.
"""

import io
import os
import pathlib
import pty
import re
import select
import subprocess
import time
import unittest
import zipfile

from e2e_support import (EXAMPLE_APP, LAUNCHER, LauncherTestCase, PatchServer, app_archive,
                         kill_programs_under, make_install_tree, wait_for)

UPDATER = os.environ.get("DAMSUL_UPDATER", "")


def big_archive(version):
    """The sample payload at `version` with 3 MB of stored data beside it, so that
    its body arrives in many pieces."""
    data = io.BytesIO(app_archive(EXAMPLE_APP, version))
    with zipfile.ZipFile(data, "a", zipfile.ZIP_STORED) as archive:
        archive.writestr("data.bin", os.urandom(3 * 1000 * 1000))
    return data.getvalue()


def run_on_a_terminal(command, env, timeout=300):
    """Runs `command` with a pseudo-terminal as its standard output (and error);
    returns its status and every byte it wrote there. Reading stops once the
    program has ended and nothing more comes (a program it started may hold the
    terminal open)."""
    master, slave = pty.openpty()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave,
                               env=env, start_new_session=True)
    os.close(slave)
    output = b""
    deadline = time.monotonic() + timeout
    ended = None
    try:
        while time.monotonic() < deadline:
            if ended is None and process.poll() is not None:
                ended = time.monotonic()
            if ended is not None and time.monotonic() - ended > 0.5:
                break
            ready, _, _ = select.select([master], [], [], 0.1)
            if not ready:
                continue
            try:
                piece = os.read(master, 65536)
            except OSError:
                break
            if not piece:
                break
            output += piece
    finally:
        os.close(master)
    return process.wait(30), output.decode("utf-8")


def progress_is_shown_and_cleared(test, text, next_line):
    """The progress line was drawn, and cleared (back to the start, spaces, back to
    the start) right before `next_line`."""
    test.assertIn("\r다운로드 중 ", text)
    test.assertRegex(text, r"\r다운로드 중 \d+% \(\d+\.\d/\d+\.\d MB, \d+\.\d MB/s, 남은 시간 ")
    test.assertRegex(text, r"\r +\r" + re.escape(next_line))


@unittest.skipUnless(LAUNCHER and UPDATER, "DAMSUL_LAUNCHER and DAMSUL_UPDATER name the programs")
class DownloadTest(LauncherTestCase):
    def setUp(self):
        super().setUp()
        self.server = PatchServer(os.path.join(self.workspace, "server"))
        self.addCleanup(self.server.stop)
        self.archive = big_archive("2.0.0")
        self.server.serve("app.zip", self.archive)
        self.root = None
        self.addCleanup(self.end_programs)

    def lay_out(self):
        self.root = os.path.join(self.workspace, "install")
        if os.path.exists(self.root):
            subprocess.run(["rm", "-rf", self.root], check=True)
        make_install_tree(self.root, LAUNCHER, updater=UPDATER, app=EXAMPLE_APP)
        self.internal = os.path.join(self.root, "_internal")
        self.kept = os.path.join(self.internal, "download_%d" % os.getuid())

    def end_programs(self):
        if self.root:
            kill_programs_under(self.root)

    def sent(self):
        """The server's log of the /ranges/ exchanges: (Range, status, bytes sent)."""
        log = pathlib.Path(self.server.state, "sent.log")
        if not log.exists():
            return []
        rows = [line.split("\t") for line in log.read_text().splitlines()]
        log.unlink()
        return [(row[1] or "-", int(row[3]), int(row[4])) for row in rows]

    def check_env(self, path):
        reply = ('{"update_available": true, "version": "2.0.0", "download_url": "%s%s"}'
                 % (self.server.base, path))
        self.server.serve("check", reply)
        return dict(os.environ, DAMSUL_UPDATE_API=self.server.base + "/file", BROWSER="true")

    def check(self, path, on_a_terminal):
        command = [os.path.join(self.root, "DamsulStudio.exe"), "--check-update"]
        env = self.check_env(path)
        if on_a_terminal:
            return run_on_a_terminal(command, env)
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, env=env, timeout=300)
        return done.returncode, done.stdout.decode("utf-8")

    def test_the_checks_progress_on_a_terminal_and_none_when_redirected(self):
        expected = ["[updater] 현재 버전: v1.0.0",
                    "[updater] 새 버전 v2.0.0 발견!",
                    "[updater] 패치 다운로드 중...",
                    "[updater] 다운로드 완료 (%d KB)" % round(len(self.archive) / 1024),
                    "[updater] v2.0.0 패치 적용 완료!"]
        self.lay_out()
        status, text = self.check("/ranges-slow/100/honour/-/app.zip?terminal", True)
        self.assertEqual(status, 0, text)
        progress_is_shown_and_cleared(self, text, "[updater] 다운로드 완료 (")
        # Without the progress, the terminal saw the lines a redirected run writes.
        shown = re.sub(r"\r다운로드 중 [^\r]*", "", text).replace("\r\n", "\n")
        self.assertEqual(re.sub(r"\r +\r", "", shown).splitlines(), expected)

        self.lay_out()
        status, text = self.check("/ranges-slow/100/honour/-/app.zip?redirected", False)
        self.assertEqual(status, 0, text)
        self.assertEqual(text, "".join(line + "\n" for line in expected))

    def test_a_check_resumes_what_the_one_before_kept(self):
        cut = len(self.archive) * 9 // 10
        for altered in (False, True):
            with self.subTest(altered=altered):
                self.lay_out()
                path = "/ranges/honour/%d/app.zip?altered=%s" % (cut, altered)
                status, text = self.check(path, False)
                self.assertEqual(status, 1, text)
                self.assertTrue(text.endswith("[updater] 다운로드 실패: 받은 크기가 다름(%d/%d)\n"
                                              % (cut, len(self.archive))), text)
                self.assertEqual(os.path.getsize(os.path.join(self.kept, "patch.zip")), cut)
                if altered:
                    with open(os.path.join(self.kept, "patch.zip"), "r+b") as piece:
                        piece.seek(cut // 2)
                        byte = piece.read(1)
                        piece.seek(cut // 2)
                        piece.write(bytes([byte[0] ^ 0x5A]))
                self.sent()
                status, text = self.check(path, False)
                self.assertEqual(status, 0, text)
                self.assertIn("[updater] 다운로드 이어받기 (%d KB부터)\n" % round(cut / 1024), text)
                rest = ("bytes=%d-" % cut, 206, len(self.archive) - cut)
                whole = ("-", 200, len(self.archive))
                # Altered, the archive's ZIP test fails once it is put together (the
                # reply states no digest here): fetched whole once more.
                self.assertEqual(self.sent(), [rest, whole] if altered else [rest])
                self.assertFalse(os.path.exists(self.kept))

    def updater(self, url):
        return [os.path.join(self.root, "DamsulUpdater.exe"), "--url", url, "--root", self.root]

    def test_the_updater_killed_during_the_download_resumes_on_its_next_run(self):
        self.lay_out()
        url = self.server.base + "/ranges-slow/200/honour/-/app.zip"
        env = dict(os.environ, BROWSER="true")
        first = subprocess.Popen(self.updater(url), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        piece = os.path.join(self.kept, "patch.zip")
        wait_for(lambda: os.path.exists(piece) and os.path.getsize(piece) >= 1000000, 60,
                 "a piece of the archive")
        first.kill()
        first.wait(30)
        kept = os.path.getsize(piece)
        self.assertLess(kept, len(self.archive))
        # The server logs the killed run's exchange once its writes fail.
        sent_log = pathlib.Path(self.server.state, "sent.log")
        wait_for(lambda: sent_log.exists() and sent_log.read_text().endswith("\n"), 30,
                 "the server's log of the first run")
        self.sent()

        # The second run on a terminal: the progress, the resume line, and only the rest.
        status, text = run_on_a_terminal(self.updater(url), env)
        self.assertEqual(status, 0, text)
        self.assertRegex(text, r"\d\d:\d\d:\d\d  다운로드 이어받기 \(%d KB부터\)" % (kept // 1024))
        progress_is_shown_and_cleared(self, text, "")
        self.assertRegex(text, r"\r +\r\d\d:\d\d:\d\d  다운로드 완료 \(")
        exchanges = self.sent()
        self.assertEqual(exchanges[0], ("bytes=%d-" % kept, 206, len(self.archive) - kept))
        log = pathlib.Path(self.internal, "_updater.log").read_text(encoding="utf-8")
        self.assertIn("다운로드 이어받기 (%d KB부터)" % (kept // 1024), log)
        self.assertNotIn("다운로드 중 ", log)
        self.assertIn("=== 종료 (패치성공=True, 상태=ok, 재실행=True) ===", log)
        self.assertIn("'2.0.0'", pathlib.Path(self.internal, "app", "config.py").read_text())
        self.assertFalse(os.path.exists(self.kept))

    def test_the_updaters_output_redirected_has_no_progress(self):
        self.lay_out()
        url = self.server.base + "/ranges-slow/100/honour/-/app.zip"
        output = os.path.join(self.workspace, "updater.out")
        with open(output, "wb") as out:
            status = subprocess.run(self.updater(url), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, timeout=300,
                                    env=dict(os.environ, BROWSER="true")).returncode
        text = pathlib.Path(output).read_text(encoding="utf-8")
        self.assertEqual(status, 0, text)
        self.assertNotIn("\r", text)
        self.assertNotIn("다운로드 중 ", text)
        # Every line on the console is a line of the log, or one of the updater's
        # own notices: nothing in between.
        log = pathlib.Path(self.internal, "_updater.log").read_text(encoding="utf-8")
        logged = [line for line in text.splitlines() if re.match(r"\d\d:\d\d:\d\d  ", line)]
        self.assertEqual(logged, log.replace("\r\n", "\n").splitlines()[-len(logged):])


if __name__ == "__main__":
    unittest.main()
