"""A release made by the publisher and served by a plain static file server, taken
by both programs of an install that carries the release key: the updater applies
the signed patch; the launcher's check finds the install up to date, then takes
a newer release; and both refuse a release whose archive was replaced.

Natively: DAMSUL_LAUNCHER and DAMSUL_UPDATER name the programs. Under Wine also
DAMSUL_FAKE_APP, DAMSUL_WINE_RUN and DAMSUL_WINEPREFIX: the runtime is not at
hand there, so a stand-in is the DamsulStudio.exe that the updater starts again,
and the real launcher runs the check under another name.
"""

import base64
import hashlib
import json
import os
import pathlib
import shutil
import unittest
import zipfile

from e2e_support import PUBLISHER, ReleaseTestCase, run


class SignedReleaseTest(ReleaseTestCase):
    def forge(self, version):
        """Replaces the published archive with another one, the reply's digest and
        size made to match: what whoever controls the host can do, except sign."""
        archive = os.path.join(self.site, "app-%s.zip" % version)
        with zipfile.ZipFile(archive, "a") as z:
            z.writestr("forged.py", "print('not from the team')\n")
        reply_file = pathlib.Path(self.site, "api", "update", "check")
        reply = json.loads(reply_file.read_text())
        data = pathlib.Path(archive).read_bytes()
        reply.update(sha256=hashlib.sha256(data).hexdigest(), size=len(data))
        reply_file.write_text(json.dumps(reply))
        return "%s/app-%s.zip" % (self.server.base, version)

    def test_a_signed_release_reaches_both_programs_and_a_forged_one_neither(self):
        signed = "패치 서명 확인 완료 (키 %s)" % self.key_id

        status, log = self.update(self.publish("2.0.0"), "2.0.0")
        self.assertEqual(status, 0, log)
        self.assertIn(signed, log)
        self.assertIn("=== 종료 (패치성공=True, 상태=ok, 재실행=True) ===", log)
        self.assertEqual(self.installed_version(), "2.0.0")

        # The static reply offers 2.0.0 to everyone: this install already runs it.
        status, lines = self.check()
        self.assertEqual((status, lines[-1]), (0, "[updater] 최신 버전입니다."), lines)

        self.publish("3.0.0")
        status, lines = self.check()
        self.assertEqual((status, lines[-1]), (0, "[updater] v3.0.0 패치 적용 완료!"), lines)
        self.assertIn("[updater] " + signed, lines)
        self.assertEqual(self.installed_version(), "3.0.0")

        self.publish("4.0.0")
        forged = self.forge("4.0.0")
        # The reply had to change with the archive: its signature no longer holds.
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[-1].startswith(
            "[updater] 서버 확인 실패 (오프라인?): 응답 서명 확인 실패: 서명이 받은 파일과 맞지 않음"),
            lines)
        status, log = self.update(forged, "4.0.0")
        self.assertEqual(status, 1, log)
        self.assertIn("업데이트 오류: SignatureError: 패치 서명 확인 실패: 서명이 받은 파일과 맞지 않음",
                      log)
        self.assertIn("재실행=True", log)
        # The old app, untouched, and nothing of the forged one anywhere.
        self.assertEqual(self.installed_version(), "3.0.0")
        self.assertFalse(os.path.exists(os.path.join(self.app, "forged.py")))
        self.assertEqual(sorted(n for n in os.listdir(self.internal)
                                if n == "app" or n.startswith("app_")), ["app"])


    def sign_reply(self, reply):
        """Writes `reply` and its signature as the publisher would, with its key."""
        reply_file = pathlib.Path(self.site, "api", "update", "check")
        reply_file.write_text(json.dumps(reply))
        der = run(["openssl", "dgst", "-sha256", "-sign", self.key, str(reply_file)],
                  capture_output=True, check=True).stdout
        pathlib.Path(str(reply_file) + ".sig").write_text(base64.b64encode(der).decode() + "\n")

    def test_releases_are_taken_in_order(self):
        # A release made before the current one, kept on another site.
        current_site = self.site
        self.site = os.path.join(self.workspace, "old-site")
        os.makedirs(self.site)
        older = self.publish("1.5.0").replace(self.server.base, self.server.base + "/old-site")
        shutil.move(self.site, os.path.join(current_site, "old-site"))
        self.site = current_site
        status, log = self.update(self.publish("2.0.0"), "2.0.0")
        self.assertEqual(status, 0, log)

        refusals = [
            ("an older signed release", older, "1.5.0",
             "받은 패치 v1.5.0이(가) 설치된 v2.0.0보다 낮음"),
            ("a signed 1.5.0 archive offered as 3.0.0", older, "3.0.0",
             "받은 패치는 v1.5.0인데 v3.0.0(으)로 안내됨"),
        ]
        for name, url, offered, why in refusals:
            with self.subTest(name):
                status, log = self.update(url, offered)
                self.assertEqual(status, 1, log)
                self.assertIn("업데이트 오류: VersionError: 패치 버전 확인 실패: " + why, log)
                self.assertIn("재실행=True", log)
                self.assertEqual(self.installed_version(), "2.0.0")

        # The app folder put back to 1.0.0 by hand: the install still ran 2.0.0.
        config = pathlib.Path(self.app, "config.py")
        config.write_text(config.read_text().replace("'2.0.0'", "'1.0.0'"))
        status, log = self.update(older, "1.5.0")
        self.assertEqual(status, 1, log)
        self.assertIn("받은 패치 v1.5.0이(가) 설치된 v2.0.0보다 낮음", log)

        # The same version again: a repair.
        status, log = self.update("%s/app-2.0.0.zip" % self.server.base, "2.0.0")
        self.assertEqual(status, 0, log)
        self.assertEqual(self.installed_version(), "2.0.0")

    def test_the_check_believes_only_a_signed_reply_that_has_not_expired(self):
        self.publish("2.0.0")
        reply_file = pathlib.Path(self.site, "api", "update", "check")
        reply = json.loads(reply_file.read_text())
        expired = dict(reply, expires="2020-01-01T00:00:00Z")
        self.sign_reply(expired)
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertEqual(lines[-1],
                         "[updater] 서버 확인 실패 (오프라인?): 업데이트 정보 만료 (2020-01-01T00:00:00Z)")
        self.assertEqual(self.installed_version(), "1.0.0")

        # Refreshed by the publisher: good again, nothing else published.
        run([PUBLISHER, "refresh", self.site, "--key", self.key], capture_output=True, check=True)
        status, lines = self.check()
        self.assertEqual((status, lines[-1]), (0, "[updater] v2.0.0 패치 적용 완료!"), lines)

        os.remove(str(reply_file) + ".sig")
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[-1].startswith(
            "[updater] 서버 확인 실패 (오프라인?): 응답 서명 확인 실패: 서명 파일을 받지 못함"), lines)


if __name__ == "__main__":
    unittest.main()
