"""Channels and staged rollouts made by the publisher and served by a plain
static file server, taken (or not) by the launcher's check of an install that
carries the release key: a beta install gets the beta release and a stable one
does not until it is promoted; a share of 0 % reaches nobody and one of 100 %
everyone, and a share between reaches exactly the installs that the launcher
tells the payload are in (`--in-rollout`); a halted release reaches no install
that lacks it, and the next release rolls forward.

Natively: DAMSUL_LAUNCHER and DAMSUL_UPDATER name the programs. Under Wine also
DAMSUL_FAKE_APP, DAMSUL_WINE_RUN and DAMSUL_WINEPREFIX (the real launcher runs
the check under another name).
"""

import pathlib
import shutil
import unittest

from e2e_support import CHECKER, EXAMPLE_APP, PUBLISHER, ReleaseTestCase, run

UP_TO_DATE = "[updater] 최신 버전입니다."


def applied(version):
    return "[updater] v%s 패치 적용 완료!" % version


# Install ids, each written in turn to the install's _internal/install_id.
IDS = ["%032x" % (n * 0x9E3779B97F4A7C15) for n in range(1, 7)]


class ChannelsTest(ReleaseTestCase):

    def fresh(self, channel=None, install_id=None):
        """The install at 1.0.0 again, following `channel` (None: no channel
        file), with `install_id` (None: whatever it has)."""
        shutil.rmtree(self.app)
        shutil.copytree(EXAMPLE_APP, self.app, ignore=shutil.ignore_patterns("__pycache__"))
        pathlib.Path(self.internal, "applied_version").unlink(missing_ok=True)
        channel_file = pathlib.Path(self.internal, "update_channel")
        channel_file.unlink(missing_ok=True)
        if channel is not None:
            channel_file.write_text(channel + "\n")
        if install_id is not None:
            pathlib.Path(self.internal, "install_id").write_text(install_id + "\n")

    def publisher(self, *args):
        result = run([PUBLISHER, *args, "--key", self.key], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)

    def takes(self):
        """Runs the check: (its last line, the version installed after)."""
        status, lines = self.check()
        self.assertEqual(status, 0, lines)
        return lines[-1], self.installed_version()

    def in_rollout(self, version, percent):
        """The launcher's answer to the payload's question."""
        status = run(self.program(CHECKER, "--in-rollout", version, str(percent)),
                     capture_output=True).returncode
        self.assertIn(status, (0, 3))
        return status == 0

    def test_a_beta_release_reaches_beta_installs_until_it_is_promoted(self):
        self.publish("1.0.0")
        self.publish("2.0.0", "--channel", "beta")
        for channel, outcome in [(None, (UP_TO_DATE, "1.0.0")), ("stable", (UP_TO_DATE, "1.0.0")),
                                 ("beta", (applied("2.0.0"), "2.0.0"))]:
            with self.subTest(channel=channel):
                self.fresh(channel)
                self.assertEqual(self.takes(), outcome)
        requests = [r for r in self.server.requests() if "/api/update/" in r]
        self.assertIn("GET /api/update/beta/check?current_version=1.0.0 200", requests)
        self.assertIn("GET /api/update/check?current_version=1.0.0 200", requests)

        self.publisher("promote", self.site, "2.0.0", "--to", "stable")
        self.fresh()
        self.assertEqual(self.takes(), (applied("2.0.0"), "2.0.0"))

        # A channel file that would lead the address elsewhere stops the check.
        self.fresh("../../elsewhere")
        status, lines = self.check()
        self.assertEqual(status, 1, lines)
        self.assertTrue(lines[-1].startswith("[updater] 업데이트 건너뜀: 업데이트 채널 확인 실패: "),
                        lines)
        self.assertEqual(self.installed_version(), "1.0.0")

    def test_a_share_reaches_the_installs_under_it_and_a_halt_stops_it(self):
        self.publish("1.0.0")
        self.publish("2.0.0")
        answers = {}
        for percent in (0, 50, 100):
            self.publisher("rollout", self.site, "2.0.0", "--percent", str(percent))
            for install_id in IDS:
                with self.subTest(percent=percent, install_id=install_id):
                    self.fresh(install_id=install_id)
                    answer = self.in_rollout("2.0.0", percent)
                    answers.setdefault(percent, set()).add(answer)
                    self.assertEqual(self.takes(), (applied("2.0.0"), "2.0.0") if answer
                                     else (UP_TO_DATE, "1.0.0"))
        # Nobody at 0 %, everyone at 100 %, some of the six ids on each side of 50 %.
        self.assertEqual(answers, {0: {False}, 50: {False, True}, 100: {True}})

        # An install that has 2.0.0 keeps it; one that lacks it does not get it.
        self.fresh(install_id=IDS[0])
        self.assertEqual(self.takes(), (applied("2.0.0"), "2.0.0"))
        self.publisher("halt", self.site, "2.0.0")
        self.assertEqual(self.takes(), (UP_TO_DATE, "2.0.0"))
        for install_id in IDS:
            with self.subTest(halted=install_id):
                self.fresh(install_id=install_id)
                self.assertEqual(self.takes(), (UP_TO_DATE, "1.0.0"))
        # The next release rolls forward.
        self.publish("3.0.0")
        self.assertEqual(self.takes(), (applied("3.0.0"), "3.0.0"))


if __name__ == "__main__":
    unittest.main()
