"""Deltas made by the publisher and served by a plain static file server, taken
by both programs of an install that carries the release key. The site's request
log shows what each program downloaded: the delta and its signature only, when
the delta serves; the full archive beside it when the delta cannot serve (gone,
a flipped bit, an installed file the user edited), with one line saying so; a
failure that leaves the app as it was when the full archive is gone too; and
the full archive alone for an install older than every delta the reply lists.

The updater gets the address the sample payload passes: the delta from the
installed version when the reply lists one, else the full archive.
"""

import json
import os
import pathlib
import shutil
import unittest

from e2e_support import EXAMPLE_APP, ReleaseTestCase

DELTA = "/app-1.0.0-to-2.0.0.delta.zip"
FULL = "/app-2.0.0.zip"
GAVE_WAY = "델타 패치를 쓸 수 없음 — 전체 패치로 진행: "


def flip_a_byte(path):
    with open(path, "r+b") as f:
        f.seek(os.path.getsize(path) // 2)
        byte = f.read(1)
        f.seek(-1, os.SEEK_CUR)
        f.write(bytes([byte[0] ^ 0x01]))


class DeltaReleaseTest(ReleaseTestCase):

    def fresh(self, earlier):
        """The install at 1.0.0 again and a site holding `earlier` and 2.0.0."""
        shutil.rmtree(self.app)
        shutil.copytree(EXAMPLE_APP, self.app, ignore=shutil.ignore_patterns("__pycache__"))
        for name in ("applied_version", "_updater.log"):
            pathlib.Path(self.internal, name).unlink(missing_ok=True)
        for name in os.listdir(self.site):
            path = os.path.join(self.site, name)
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
        for version in earlier:
            self.publish(version)
        self.publish("2.0.0")

    def reply(self):
        return json.loads(pathlib.Path(self.site, "api", "update", "check").read_text())

    def patch_url(self):
        """The address the sample payload passes (examples/app/local_bridge.py)."""
        reply = self.reply()
        for delta in reply.get("deltas", []):
            if delta["from"] == self.installed_version():
                return delta["url"]
        return reply["download_url"]

    def take(self, program):
        """Runs `program` on the install: (status, its output, the site's requests
        for patches, each "path status")."""
        before = len(self.server.requests())
        if program == "updater":
            status, output = self.update(self.patch_url(), "2.0.0")
        else:
            status, lines = self.check()
            output = "\n".join(lines)
        asked = [request.split(" ", 1)[1] for request in self.server.requests()[before:]
                 if not request.startswith("GET /api/update/")]
        return status, output, asked

    def test_a_delta_serves_or_gives_way_to_the_full_archive(self):
        delta, full = [DELTA + " 200", DELTA + ".sig 200"], [FULL + " 200", FULL + ".sig 200"]
        gone = {"updater": [DELTA + " 404"] + [FULL + " 404"] * 3,
                "check": [DELTA + " 404", FULL + " 404"]}
        # (name, releases before 2.0.0, what is changed then, the requests of
        # each program, the fallback line's reason ("" for none), applied)
        rows = [
            ("the delta serves", ["1.0.0"], None, {"updater": delta, "check": delta}, "", True),
            ("the delta gone", ["1.0.0"], lambda: os.remove(self.site + DELTA),
             {"updater": [DELTA + " 404"] + full, "check": [DELTA + " 404"] + full},
             "HTTP", True),
            # The check's signed reply states the delta's digest, which tells first.
            ("a bit of the delta flipped", ["1.0.0"], lambda: flip_a_byte(self.site + DELTA),
             {"updater": delta + full, "check": [DELTA + " 200"] + full}, "", True),
            ("an installed file edited by the user", ["1.0.0"],
             lambda: pathlib.Path(self.app, "main.py").write_text("# edited\n", encoding="utf-8"),
             {"updater": delta + full, "check": delta + full}, "설치된 앱의 main.py: ", True),
            ("the full archive gone too", ["1.0.0"],
             lambda: (os.remove(self.site + DELTA), os.remove(self.site + FULL)),
             gone, "HTTP", False),
            ("an install older than every delta", ["1.0.0", "1.1.0", "1.2.0", "1.3.0"], None,
             {"updater": full, "check": full}, None, True),
        ]
        for program in ("updater", "check"):
            for name, earlier, change, requests, reason, applied in rows:
                with self.subTest(program=program, row=name):
                    self.fresh(earlier)
                    if change:
                        change()
                    status, output, asked = self.take(program)
                    self.assertEqual(asked, requests[program], output)
                    self.assertEqual(status, 0 if applied else 1, output)
                    self.assertEqual(self.installed_version(), "2.0.0" if applied else "1.0.0")
                    fallback = [line for line in output.splitlines() if GAVE_WAY in line]
                    if reason is None or requests[program] == delta:
                        self.assertEqual(fallback, [], output)
                    else:
                        self.assertEqual(len(fallback), 1, output)
                        self.assertIn(reason, fallback[0].split(GAVE_WAY, 1)[1])
                    self.assertEqual(sorted(n for n in os.listdir(self.internal)
                                            if n == "app" or n.startswith("app_")), ["app"])


if __name__ == "__main__":
    unittest.main()
