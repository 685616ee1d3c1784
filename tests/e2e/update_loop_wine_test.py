"""The update loop with the Windows executables under Wine. The runtime is not at
hand there, so a stand-in DamsulStudio.exe starts the updater as its child.

Run by CTest with DAMSUL_UPDATER, DAMSUL_FAKE_APP, DAMSUL_LAUNCHER (the real
Windows launcher), DAMSUL_IDLE_PROCESS, DAMSUL_WINE_RUN and DAMSUL_WINEPREFIX set.
"""

import io
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

from e2e_support import korean_install_root, missing_app_message, wait_for, windows_view

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(os.path.dirname(os.path.dirname(HERE)), "common", "http",
                      "http_test_server.py")
ENV = {name: os.environ.get("DAMSUL_" + name, "") for name in
       ("UPDATER", "FAKE_APP", "LAUNCHER", "IDLE_PROCESS", "WINE_RUN", "WINEPREFIX")}


def archive(files):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in files.items():
            z.writestr(name, text)
    return data.getvalue()


@unittest.skipUnless(all(ENV.values()), "needs the Windows programs and Wine")
class UpdateLoopUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.workspace = tempfile.mkdtemp(prefix="damsul_wine_loop_")
        self.addCleanup(shutil.rmtree, self.workspace, True)
        self.root = korean_install_root(self.workspace)
        self.internal = os.path.join(self.root, "_internal")
        os.makedirs(os.path.join(self.internal, "app"))
        pathlib.Path(self.internal, "app", "main.py").write_text("print('v1')\n")
        shutil.copy2(ENV["FAKE_APP"], os.path.join(self.root, "DamsulStudio.exe"))
        shutil.copy2(ENV["UPDATER"], os.path.join(self.root, "DamsulUpdater.exe"))
        self.processes = []
        self.addCleanup(self.end_processes)
        state = os.path.join(self.workspace, "server")
        os.makedirs(os.path.join(state, "files"))
        self.server_files = os.path.join(state, "files")
        server = subprocess.Popen([sys.executable, SERVER, state])
        self.addCleanup(server.wait, 30)
        self.addCleanup(pathlib.Path(state, "stop").touch)
        wait_for(lambda: os.path.exists(os.path.join(state, "port")), 30, "the patch server")
        self.server = "http://127.0.0.1:" + pathlib.Path(state, "port").read_text().strip()

    def wine(self, *command, **kwargs):
        process = subprocess.Popen([ENV["WINE_RUN"], ENV["WINEPREFIX"], *command],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def end_processes(self):
        # Ends every program of this test's Wine prefix: the prefix is this build's own.
        subprocess.run(["/usr/lib/wine/wineserver", "-k"],
                       env=dict(os.environ, WINEPREFIX=ENV["WINEPREFIX"]), check=False)
        for process in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()

    def summaries(self):
        log = os.path.join(self.internal, "_updater.log")
        if not os.path.exists(log):
            return []
        return [line.strip() for line in pathlib.Path(log).read_text(encoding="utf-8").splitlines()
                if "=== 종료 (" in line]

    def relaunch_commands(self):
        """The command lines of the stand-ins that the updater started (all but the first)."""
        path = os.path.join(self.root, "started_commands.txt")
        return pathlib.Path(path).read_text(encoding="utf-8").splitlines()[1:]

    def starts(self):
        path = os.path.join(self.root, "started.txt")
        return len(pathlib.Path(path).read_text().split()) if os.path.exists(path) else 0

    def request_update(self, name, data, version, order=""):
        pathlib.Path(self.server_files, name).write_bytes(data)
        pathlib.Path(self.root, "update_request.txt").write_text(
            "%s/file/%s\n%s\n%s\n" % (self.server, name, version, order))

    def run_update(self, name, data, version, order=""):
        done = len(self.summaries())
        self.request_update(name, data, version, order)
        # A running stand-in looks for requests only when it starts: start one more.
        self.wine(os.path.join(self.root, "DamsulStudio.exe"))
        return wait_for(lambda: self.summaries()[done:], 240, "the updater's summary")[0]

    def start_the_real_launcher(self):
        """Ends the stand-ins, puts the real launcher in their place and starts it
        (without a runtime it ends after its start's first steps); its output."""
        self.end_processes()
        shutil.copy2(ENV["LAUNCHER"], os.path.join(self.root, "DamsulStudio.exe"))
        result = subprocess.run([ENV["WINE_RUN"], ENV["WINEPREFIX"],
                                 os.path.join(self.root, "DamsulStudio.exe")],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        return result.stdout.decode("utf-8")

    def test_patch_deferral_and_damage(self):
        summary = self.run_update("v2.zip", archive({"main.py": "print('v2')\n"}), "2.0.0")
        self.assertTrue(summary.endswith("(패치성공=True, 상태=ok, 재실행=True) ==="), summary)
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(), "print('v2')\n")
        self.assertFalse(os.path.exists(os.path.join(self.internal, "app_bak")))
        wait_for(lambda: self.starts() >= 2, 60, "the app to be started again")
        # The root reached the updater, which ended the app running there and started
        # it again by its whole path.
        log = pathlib.Path(self.internal, "_updater.log").read_text(encoding="utf-8")
        self.assertIn("=== DamsulUpdater 시작 v2.0.0 root=%s ===" % windows_view(self.root), log)
        self.assertIn("앱 종료 확인", log)
        self.processes[0].wait(timeout=60)
        self.assertEqual(self.relaunch_commands(),
                         ['"%s"' % windows_view(os.path.join(self.root, "DamsulStudio.exe"))])

        # A program working in the app folder keeps it from moving: the patch waits.
        ready = os.path.join(self.workspace, "holder_ready")
        self.wine(ENV["IDLE_PROCESS"], "120", "Z:" + ready, cwd=os.path.join(self.internal, "app"))
        wait_for(lambda: os.path.exists(ready), 60, "the folder holder")
        summary = self.run_update("v3.zip", archive({"main.py": "print('v3')\n"}), "3.0.0")
        self.assertIn("상태=deferred", summary)
        self.assertEqual(pathlib.Path(self.internal, "app_new", "main.py").read_text(),
                         "print('v3')\n")
        self.assertTrue(os.path.exists(os.path.join(self.internal, "UPDATE_PENDING")))

        # The next start of the real launcher swaps the staged patch in first thing.
        self.assertIn("[updater] 패치 적용 완료.", self.start_the_real_launcher())
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(), "print('v3')\n")
        self.assertFalse(os.path.exists(os.path.join(self.internal, "UPDATE_PENDING")))

        # A damaged archive leaves the app untouched, and the app is started again.
        shutil.copy2(ENV["FAKE_APP"], os.path.join(self.root, "DamsulStudio.exe"))
        before = self.starts()
        summary = self.run_update("bad.zip", b"PK\x03\x04 damaged", "4.0.0")
        self.assertIn("(패치성공=False, 상태=fail, 재실행=True)", summary)
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(), "print('v3')\n")
        wait_for(lambda: self.starts() >= before + 2, 60, "the app to be started again")

    def test_stage_first_and_stage_only(self):
        # Fetched while the app runs, then swapped in and the app started again.
        summary = self.run_update("v2.zip", archive({"main.py": "print('v2')\n"}), "2.0.0",
                                  "--stage-first")
        self.assertTrue(summary.endswith("(패치성공=True, 상태=ok, 재실행=True) ==="), summary)
        log = pathlib.Path(self.internal, "_updater.log").read_text(encoding="utf-8")
        self.assertLess(log.index("다운로드 완료"), log.index("앱 종료 확인"), log)
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(), "print('v2')\n")
        wait_for(lambda: self.starts() >= 2, 60, "the app to be started again")

        # Staged for the next start; the running app is neither ended nor started.
        before = self.starts()
        summary = self.run_update("v3.zip", archive({"main.py": "print('v3')\n"}), "3.0.0",
                                  "--stage-only")
        self.assertTrue(summary.endswith("(패치성공=False, 상태=staged, 재실행=False) ==="), summary)
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(), "print('v2')\n")
        self.assertEqual(pathlib.Path(self.internal, "app_new", "main.py").read_text(),
                         "print('v3')\n")
        self.assertTrue(os.path.exists(os.path.join(self.internal, "UPDATE_PENDING")))
        self.assertEqual(self.starts(), before + 1, "only the stand-in that asked")

        # The real launcher's next start swaps it in.
        self.assertIn("[updater] 패치 적용 완료.", self.start_the_real_launcher())
        self.assertEqual(pathlib.Path(self.internal, "app", "main.py").read_text(), "print('v3')\n")

    def test_help_of_both_programs_and_the_missing_app_message(self):
        shutil.copy2(ENV["LAUNCHER"], os.path.join(self.root, "DamsulStudio.exe"))
        for program, usage in (("DamsulUpdater.exe", "사용법: DamsulUpdater.exe [-h] --url URL"),
                               ("DamsulStudio.exe", "사용법: DamsulStudio.exe [-h]")):
            for flag in ("--help", "-h"):
                with self.subTest(program=program, flag=flag):
                    result = subprocess.run([ENV["WINE_RUN"], ENV["WINEPREFIX"],
                                             os.path.join(self.root, program), flag],
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=300)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertTrue(result.stdout.decode("utf-8").startswith(usage),
                                    result.stdout)
        # The build's version, distinct from the updater's --version option.
        for program in ("DamsulUpdater.exe", "DamsulStudio.exe"):
            with self.subTest(program=program, flag="--build-version"):
                result = subprocess.run([ENV["WINE_RUN"], ENV["WINEPREFIX"],
                                         os.path.join(self.root, program), "--build-version"],
                                        stdin=subprocess.DEVNULL, capture_output=True,
                                        timeout=300)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertRegex(result.stdout.decode("utf-8"), r"^\d+\.\d+\.\d+\S*\r?\n$")
        self.assertEqual(self.summaries(), [])
        self.assertFalse(os.path.exists(os.path.join(self.internal, "app_bak")))

        # Redirected, the message is UTF-8 bytes, the install's path as the launcher knows it.
        shutil.rmtree(os.path.join(self.internal, "app"))
        result = subprocess.run([ENV["WINE_RUN"], ENV["WINEPREFIX"],
                                 os.path.join(self.root, "DamsulStudio.exe")],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stdout, b"")
        entry = windows_view(os.path.join(self.internal, "app", "main.py"))
        self.assertEqual(result.stderr.decode("utf-8"), missing_app_message(entry))


if __name__ == "__main__":
    unittest.main()
