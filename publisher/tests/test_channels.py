"""Channels: publishing to one, promoting a release from one to another,
offering a channel's release to a share of the installs, halting it, and what
status and verify make of a folder with several channels and releases."""

import base64
import hashlib
import json
import os
import shutil

import release_keys
import release_publish
from tests import support

NOW = "2026-03-01T12:00:00Z"  # support.NOW, to the second


def _config(version):
    return f"CONFIG = {{\n    'version': '{version}',\n}}\n"


class ChannelTest(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        # 1.0.0 on stable, 2.0.0 (with a delta from 1.0.0) on beta.
        self.publish_version("1.0.0")
        self.publish_version("2.0.0", "--channel", "beta")
        self.pristine = os.path.join(self.work, "pristine")
        shutil.copytree(self.out, self.pristine)

    def publish_version(self, version, *extra):
        support.write_tree(self.payload, {"config.py": _config(version)})
        return self.publish_ok(*extra, version=version)

    def reply(self, channel="stable"):
        path = release_publish.reply_path(self.out, channel)
        if not os.path.exists(path):
            return None
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def verify(self):
        return support.run_command("verify", self.out, "--key", self.public_key)

    def test_publish_to_a_channel_leaves_stable_where_it_was(self):
        self.assertEqual(self.reply()["version"], "1.0.0")
        beta = self.reply("beta")
        self.assertEqual(beta["version"], "2.0.0")
        self.assertEqual(beta["download_url"], "https://updates.example.com/app-2.0.0.zip")
        self.assertEqual([d["from"] for d in beta["deltas"]], ["1.0.0"])
        self.assertTrue(os.path.isfile(os.path.join(self.out, "api/update/beta/check.sig")))
        status, out, err = self.verify()
        self.assertEqual((status, err), (0, ""), out)
        self.assertEqual(out.splitlines()[1:], [
            f"OK {self.archive_path(version='2.0.0')} on channel beta: "
            f"{beta['size']} bytes, sha256 {beta['sha256']}, signed with key {self.key_id}; "
            f"the reply expires {beta['expires']}",
            f"OK every release in {self.out}: 2 archives and 1 deltas, each signed with key "
            f"{self.key_id}"])

    def test_a_channel_name_that_would_leave_its_folder_is_refused(self):
        for channel, why in [("../up", "a channel is 1 to 32 letters"),
                             ("a" * 33, "a channel is 1 to 32 letters"),
                             ("check", "'check' is the stable reply's own file name"),
                             ("", "a channel is 1 to 32 letters")]:
            with self.subTest(channel=channel):
                support.write_tree(self.payload, {"config.py": _config("3.0.0")})
                before = support.snapshot(self.out)
                status, out, err = self.publish("--channel", channel, version="3.0.0")
                self.assertEqual((status, out), (1, ""))
                self.assertIn(f"error: --channel {channel}: {why}", err)
                self.assertEqual(support.snapshot(self.out), before)

    def test_commands_good_and_bad(self):
        beta = self.reply("beta")
        rolled = dict(beta, rollout={"percent": 5, "since": NOW})
        halted = dict(beta, update_available=False, rollout={"percent": 0, "since": NOW})
        promoted = dict(beta)
        # (arguments, exit status, a line of its output, the replies after: channel -> reply
        # without its expiry; None: unchanged)
        rows = [
            (["promote", "2.0.0", "--to", "stable"], 0, "promoted ", {"stable": promoted}),
            (["promote", "2.0.0", "--to", "stable", "--from", "beta", "--percent", "25"], 0,
             "promoted ", {"stable": dict(beta, rollout={"percent": 25, "since": NOW})}),
            (["promote", "2.0.0", "--to", "nightly"], 0, "promoted ", {"nightly": promoted}),
            (["promote", "9.9.9", "--to", "stable"], 1,
             "error: 9.9.9: not the current release of any channel but stable", None),
            (["promote", "1.0.0", "--to", "stable", "--from", "beta"], 1,
             "error: 1.0.0: not the current release of channel beta (that is 2.0.0)", None),
            (["promote", "1.0.0", "--to", "beta"], 1,
             "error: 1.0.0: lower than 2.0.0, the current release of channel beta", None),
            (["promote", "2.0.0", "--to", "beta", "--from", "beta"], 1,
             "error: --from beta: the release would be promoted to the channel it is on", None),
            (["promote", "2.0.0", "--to", "stable", "--from", "nightly"], 1,
             "api/update/nightly/check: cannot be read", None),
            (["promote", "2.0.0", "--to", "../up"], 1, "error: --channel ../up: a channel is 1",
             None),
            (["promote", "2.0.0", "--to", "Check"], 1, "the stable reply's own file name", None),
            (["promote", "2.0.0"], 2, "the following arguments are required: --to", None),
            (["rollout", "2.0.0", "--percent", "5", "--channel", "beta"], 0, "rolled out ",
             {"beta": rolled}),
            (["rollout", "1.0.0", "--percent", "0"], 0, "rolled out ",
             {"stable": dict(self.reply(), rollout={"percent": 0, "since": NOW})}),
            (["rollout", "3.0.0", "--percent", "5", "--channel", "beta"], 1,
             "error: 3.0.0: not the current release of channel beta (that is 2.0.0)", None),
            (["rollout", "2.0.0", "--percent", "5"], 1,
             "error: 2.0.0: not the current release of channel stable (that is 1.0.0)", None),
            (["rollout", "2.0.0", "--percent", "101", "--channel", "beta"], 2,
             "'101' is no whole number from 0 to 100", None),
            (["rollout", "2.0.0", "--percent", "-1", "--channel", "beta"], 2, "--percent", None),
            (["rollout", "2.0.0", "--percent", "2.5", "--channel", "beta"], 2,
             "'2.5' is no whole number from 0 to 100", None),
            (["rollout", "2.0.0", "--channel", "beta"], 2, "required: --percent", None),
            (["rollout", "2.0.0", "--percent", "5", "--channel", "nightly"], 1,
             "api/update/nightly/check: cannot be read", None),
            (["halt", "2.0.0", "--channel", "beta"], 0, "halted ", {"beta": halted}),
            (["halt", "2.0.0"], 1,
             "error: 2.0.0: not the current release of channel stable (that is 1.0.0)", None),
            (["refresh", "--channel", "beta"], 0, "refreshed ", {"beta": beta}),
            (["refresh", "--channel", "beta?x"], 1, "error: --channel beta?x: a channel is 1",
             None),
        ]
        for args, status, line, replies in rows:
            with self.subTest(args=args):
                shutil.rmtree(self.out)
                shutil.copytree(self.pristine, self.out)
                before = support.snapshot(self.out)
                folder_first = args[:1] + [self.out] + args[1:]
                if args[0] in ("promote", "rollout", "halt", "refresh"):
                    folder_first += ["--key", self.private_key]
                got, out, err = support.run_command(*folder_first)
                self.assertEqual(got, status, out + err)
                self.assertIn(line, out + err)
                after = support.snapshot(self.out)
                if replies is None:
                    self.assertEqual(after, before)
                    continue
                changed = {name for name in set(before) | set(after)
                           if before.get(name) != after.get(name)}
                expected = set()
                for channel, reply in replies.items():
                    folder = "api/update" + ("" if channel == "stable" else "/" + channel)
                    expected |= {folder + "/check", folder + "/check.sig"}
                    if channel not in ("stable", "beta"):
                        expected.add(folder)
                    written = self.reply(channel)
                    self.assertRegex(written.pop("expires"), r"^2026-03-31T12:00:00Z$")
                    self.assertEqual(written, {k: v for k, v in reply.items() if k != "expires"})
                # Nothing but the replies and their signatures (a refresh on the
                # same clock writes the same reply): the same archives,
                # signatures and deltas.
                self.assertLessEqual(changed, expected)
                self.assertTrue({name for name in expected if name.endswith(".sig")} <= changed)
                status, out, err = self.verify()
                self.assertEqual((status, err), (0, ""), out)

    def test_status_lists_every_channel_and_release(self):
        support.run_command("rollout", self.out, "2.0.0", "--percent", "25", "--channel", "beta",
                            "--key", self.private_key)
        os.remove(self.archive_path(version="1.0.0") + ".sig")
        status, out, err = support.run_command("status", self.out)
        self.assertEqual((status, err), (0, ""))
        archive = os.path.getsize(self.archive_path(version="2.0.0"))
        delta = os.path.getsize(os.path.join(self.out, "app-1.0.0-to-2.0.0.delta.zip"))
        old = os.path.getsize(self.archive_path(version="1.0.0"))
        self.assertEqual(out.splitlines(), [
            "channel stable: 1.0.0, offered to every install, no deltas, "
            "expires 2026-03-31T12:00:00Z",
            f"channel beta: 2.0.0, offered to 25 % of the installs since {NOW}, "
            "deltas from 1.0.0, expires 2026-03-31T12:00:00Z",
            "releases:",
            f"  2.0.0: app-2.0.0.zip ({archive} bytes, signed), current on beta",
            f"    delta from 1.0.0: app-1.0.0-to-2.0.0.delta.zip ({delta} bytes, signed)",
            f"  1.0.0: app-1.0.0.zip ({old} bytes, NO .sig), current on stable",
        ])
        support.run_command("halt", self.out, "2.0.0", "--channel", "beta",
                            "--key", self.private_key)
        self.assertIn(f"channel beta: 2.0.0, halted since {NOW}",
                      support.run_command("status", self.out)[1])
        self.assertEqual(support.run_command("status", os.path.join(self.work, "none"))[0], 1)

    def test_verify_checks_every_release_in_the_folder(self):
        # A third release on stable: 1.0.0 is no channel's any more, but its
        # archive and the deltas from it stay in the folder.
        self.publish_version("3.0.0")
        other_signature = base64.b64encode(release_keys.sign_digest(
            self.key, hashlib.sha256(b"another archive").digest())) + b"\n"
        old, old_delta = "app-1.0.0.zip", "app-1.0.0-to-2.0.0.delta.zip"
        pristine = os.path.join(self.work, "three")
        shutil.copytree(self.out, pristine)

        def write(name, data):
            with open(os.path.join(self.out, name), "wb") as f:
                f.write(data)

        def flip(name):
            data = bytearray(self.read(os.path.join(self.out, name)))
            data[len(data) // 2] ^= 1
            write(name, bytes(data))

        rows = [
            ("an older archive's byte changed", lambda: flip(old),
             [f"{old}.sig: the signature does not verify"]),
            ("an older archive's signature missing", lambda: os.remove(
                os.path.join(self.out, old + ".sig")), [f"{old}.sig: cannot be read"]),
            ("an older archive signed as another file", lambda: write(old + ".sig",
                                                                      other_signature),
             [f"{old}.sig: the signature does not verify"]),
            ("an older delta's signature missing", lambda: os.remove(
                os.path.join(self.out, old_delta + ".sig")), [f"{old_delta}.sig: cannot be read"]),
            ("an older delta's byte changed", lambda: flip(old_delta),
             [f"{old_delta}.sig: the signature does not verify"]),
            ("an older archive of another version",
             lambda: shutil.copyfile(self.archive_path(version="2.0.0"),
                                     self.archive_path(version="1.0.0")),
             [f"{old}: its config.py states version 2.0.0, not 1.0.0"]),
        ]
        for name, spoil, failures in rows:
            with self.subTest(name):
                shutil.rmtree(self.out)
                shutil.copytree(pristine, self.out)
                self.assertEqual(self.verify()[0], 0)
                spoil()
                status, out, err = self.verify()
                self.assertEqual((status, out), (1, ""))
                for failure in failures:
                    self.assertIn(failure, err)
