"""The Windows DamsulStudio.exe under Wine, on install trees without a runtime.

Run by CTest with DAMSUL_LAUNCHER (the .exe), DAMSUL_WINE_RUN (cmake/wine-run.sh)
and DAMSUL_WINEPREFIX set.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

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

    def run_launcher(self, *args):
        return subprocess.run([WINE_RUN, PREFIX, os.path.join(self.root, "DamsulStudio.exe"), *args],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=300)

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
