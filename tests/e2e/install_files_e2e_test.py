"""Releases that replace the install's own files, published by the publisher and
served by a plain static file server: the launcher, the updater, a runtime file
and a framework file of a later build go in with the app, the relaunched app is
the later build's, and the next release is applied by the new updater. A
release that carries a new release key makes the install take only that key
from then on.

Natively the install is a real one (the runtime linked in); under Wine the
stand-in app plays the launcher, its later build recording its version when it
is started again.
"""

import os
import pathlib
import re
import shutil
import subprocess
import time
import unittest

from e2e_support import ENV, PUBLISHER, UNDER_WINE, ReleaseTestCase, run

NEXT_UPDATER = os.environ.get("DAMSUL_UPDATER_NEXT", "")
NEXT_LAUNCHER = os.environ.get("DAMSUL_LAUNCHER_NEXT", "")
NEXT_BUILD = "9.9.9-next"
RUNTIME_FILE = "_internal/python311.dll" if UNDER_WINE else "_internal/libpython3.11.so.1.0"
FRAMEWORK_FILE = "_internal/damsul_webui/__init__.py"


@unittest.skipUnless(NEXT_UPDATER and NEXT_LAUNCHER, "the later build's programs are not named")
class InstallFilesTest(ReleaseTestCase):

    def setUp(self):
        super().setUp()
        if UNDER_WINE:
            pathlib.Path(self.root, RUNTIME_FILE).write_bytes(b"old runtime")
            framework = pathlib.Path(self.root, FRAMEWORK_FILE)
            framework.parent.mkdir(parents=True, exist_ok=True)
            framework.write_text("# the framework\n")

    def later_build(self):
        """The install files of the later build: both programs, a runtime file and a
        framework file."""
        folder = os.path.join(self.workspace, "install_files")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(os.path.join(folder, "_internal", "damsul_webui"))
        shutil.copy2(NEXT_LAUNCHER, os.path.join(folder, "DamsulStudio.exe"))
        shutil.copy2(NEXT_UPDATER, os.path.join(folder, "DamsulUpdater.exe"))
        runtime = pathlib.Path(self.root, RUNTIME_FILE)
        # Natively the install links the system's runtime: the release carries it as a file.
        pathlib.Path(folder, RUNTIME_FILE).write_bytes(
            b"new runtime" if UNDER_WINE else runtime.resolve().read_bytes())
        framework = pathlib.Path(self.root, FRAMEWORK_FILE).read_text()
        pathlib.Path(folder, FRAMEWORK_FILE).write_text(framework + "# the later build\n")
        return folder

    def build_version(self, program):
        result = run(self.program(program, "--build-version"), capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode("utf-8").strip()

    def exchange_leftovers(self):
        return sorted(name for folder in (self.root, self.internal) for name in os.listdir(folder)
                      if name.endswith((".old", ".new")) or name.startswith("install_exchange"))

    def relaunched_build(self):
        """The build of the app that the updater started again."""
        if UNDER_WINE:
            started = pathlib.Path(self.root, "started_builds.txt")
            for _ in range(300):
                if started.exists() and started.read_text().strip():
                    return started.read_text().split()[-1]
                time.sleep(0.2)
            return None
        exe = os.path.join(self.root, "DamsulStudio.exe")
        for _ in range(300):
            for entry in os.listdir("/proc"):
                try:
                    if entry.isdigit() and os.readlink("/proc/%s/exe" % entry).startswith(exe):
                        # A process of a replaced file shows it as deleted.
                        link = os.readlink("/proc/%s/exe" % entry)
                        return NEXT_BUILD if link == exe else "an earlier build"
                except OSError:
                    pass
            time.sleep(0.2)
        return None

    def test_the_later_build_goes_in_with_the_app_and_applies_the_next_release(self):
        self.assertEqual(self.build_version("DamsulUpdater.exe"), "1.0.0")
        url = self.publish("2.0.0", "--install", self.later_build())
        framework = pathlib.Path(self.workspace, "install_files", FRAMEWORK_FILE).read_text()
        status, log = self.update(url, "2.0.0")
        self.assertEqual(status, 0, log)
        self.assertIn("설치 파일 교체 완료 (4개)", log)
        self.assertEqual(self.installed_version(), "2.0.0")
        self.assertEqual(self.build_version("DamsulUpdater.exe"), NEXT_BUILD)
        if not UNDER_WINE:
            self.assertEqual(self.build_version("DamsulStudio.exe"), NEXT_BUILD)
        self.assertEqual(pathlib.Path(self.root, FRAMEWORK_FILE).read_text(), framework)
        self.assertFalse(pathlib.Path(self.root, RUNTIME_FILE).is_symlink())
        self.assertEqual(self.relaunched_build(), NEXT_BUILD)
        # Only the running updater's own old image may wait for the next start.
        self.assertLessEqual(set(self.exchange_leftovers()),
                             {"DamsulUpdater.exe.old", "install_exchange.done"})

        # The next release, applied by the updater that came with this one.
        self.end_programs()
        url = self.publish("3.0.0")
        status, log = self.update(url, "3.0.0")
        self.assertEqual(status, 0, log)
        self.assertEqual(self.installed_version(), "3.0.0")
        self.assertEqual(self.build_version("DamsulUpdater.exe"), NEXT_BUILD)
        self.assertEqual(self.exchange_leftovers(), [])

    def test_a_new_release_key_is_the_only_one_taken_after_it(self):
        new_key = os.path.join(self.workspace, "next.pem")
        new_public = os.path.join(self.workspace, "next.pub.pem")
        run([PUBLISHER, "keygen", "--no-passphrase", "--private-key", new_key,
             "--public-key", new_public], capture_output=True, check=True)
        url = self.publish("2.0.0", "--new-public-key", new_public)
        status, log = self.update(url, "2.0.0")
        self.assertEqual(status, 0, log)
        self.assertEqual(pathlib.Path(self.internal, "update_key.pem").read_bytes(),
                         pathlib.Path(new_public).read_bytes())

        self.end_programs()
        for name in os.listdir(self.site):
            if name.startswith("app-3.0.0"):
                os.remove(os.path.join(self.site, name))
        url = self.publish("3.0.0", "--deltas", "0")  # still signed with the old key
        status, log = self.update(url, "3.0.0")
        self.assertEqual(status, 1, log)
        self.assertIn("SignatureError", log)
        self.assertEqual(self.installed_version(), "2.0.0")

        self.end_programs()
        for name in os.listdir(self.site):
            if name.startswith("app-3.0.0"):
                os.remove(os.path.join(self.site, name))
        self.key = new_key
        url = self.publish("3.0.0", "--deltas", "0")
        status, log = self.update(url, "3.0.0")
        self.assertEqual(status, 0, log)
        self.assertEqual(self.installed_version(), "3.0.0")


if __name__ == "__main__":
    unittest.main()
