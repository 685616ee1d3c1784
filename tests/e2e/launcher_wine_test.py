"""The Windows DamsulStudio.exe under Wine, on install trees without a runtime.

Run by CTest with DAMSUL_LAUNCHER (the .exe), DAMSUL_WINE_RUN (cmake/wine-run.sh)
and DAMSUL_WINEPREFIX set.
"""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from e2e_support import EXAMPLE_APP, PatchServer, app_archive

LAUNCHER = os.environ.get("DAMSUL_LAUNCHER", "")
WINE_RUN = os.environ.get("DAMSUL_WINE_RUN", "")
PREFIX = os.environ.get("DAMSUL_WINEPREFIX", "")
RULE = "=" * 72


@unittest.skipUnless(LAUNCHER and WINE_RUN and PREFIX, "needs the Windows launcher and Wine")
class LauncherUnderWineTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="damsul_wine_")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "_internal"))
        shutil.copy2(LAUNCHER, os.path.join(self.root, "DamsulStudio.exe"))

    def run_launcher(self, *args, env=None):
        return subprocess.run([WINE_RUN, PREFIX, os.path.join(self.root, "DamsulStudio.exe"), *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300, env=env)

    def test_check_update_downloads_backs_up_and_replaces(self):
        # The check needs no runtime: a payload folder is enough.
        app = os.path.join(self.root, "_internal", "app")
        shutil.copytree(EXAMPLE_APP, app, ignore=shutil.ignore_patterns("__pycache__"))
        server = PatchServer(os.path.join(self.root, "server"))
        self.addCleanup(server.stop)
        url = server.serve("patch.zip", app_archive(EXAMPLE_APP, "2.0.0"))
        env = dict(os.environ, DAMSUL_UPDATE_API=server.base + "/file")
        for reply, status, last in [
                ({"update_available": False}, 0, "[updater] 최신 버전입니다."),
                ({"update_available": True, "version": "2.0.0", "download_url": url}, 0,
                 "[updater] v2.0.0 패치 적용 완료!"),
                ({"update_available": True, "version": "3.0.0",
                  "download_url": server.serve("bad.zip", b"PK not an archive")}, 1,
                 "[updater] 복원 완료. 기존 버전으로 실행합니다.")]:
            with self.subTest(reply=reply):
                server.serve("check", json.dumps(reply))
                result = self.run_launcher("--check-update", env=env)
                self.assertEqual(result.returncode, status, result.stderr)
                lines = result.stdout.decode("utf-8").replace("\r\n", "\n").splitlines()
                self.assertEqual(lines[-1], last, lines)
        with open(os.path.join(app, "config.py")) as f:
            self.assertIn("'version': '2.0.0'", f.read())
        self.assertTrue(os.path.exists(os.path.join(app + "_backup", "main.py")))

    def test_missing_app_message_and_status(self):
        result = self.run_launcher()
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.decode("utf-8").split("\n")
        self.assertEqual(lines[:3], [RULE, " [담슬 AI 스튜디오] 앱 코드 폴더를 찾을 수 없습니다.", RULE])
        self.assertTrue(lines[3].startswith("  찾은 경로: "), lines[3])
        self.assertTrue(lines[3].endswith("\\_internal\\app\\main.py"), lines[3])
        self.assertEqual(lines[-1], "  엔터 키를 누르면 종료합니다... ")
        self.assertEqual(result.stdout, b"")

    def test_missing_runtime_is_named(self):
        app = os.path.join(self.root, "_internal", "app")
        os.makedirs(app)
        with open(os.path.join(app, "main.py"), "w") as f:
            f.write("print('hi')\n")
        result = self.run_launcher()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("\\_internal\\python311.dll", result.stderr.decode("utf-8"))


if __name__ == "__main__":
    unittest.main()
