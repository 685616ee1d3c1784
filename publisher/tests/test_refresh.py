"""refresh: the published reply signed again with a new expiry, nothing else changed."""

import datetime
import json
import os
import shutil
import unittest.mock

import release_output
import release_publish
import release_reply
from tests import support

LATER = support.NOW + datetime.timedelta(days=45, hours=3)


class RefreshTest(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        support.write_tree(self.work, {"notes.txt": "새 기능\n\"quoted\" \\ and a tab\t\n"})
        self.publish_ok("--notes", os.path.join(self.work, "notes.txt"), "--expires-in", "7")
        self.reply = release_publish.reply_path(self.out)
        self.reply_signature = release_publish.reply_signature_path(self.out)

    def refresh(self, *extra, key=None, now=LATER):
        with unittest.mock.patch.object(release_reply, "utc_now", return_value=now):
            return support.run_command("refresh", self.out, "--key", key or self.private_key,
                                       *extra)

    def verify(self, now=LATER):
        with unittest.mock.patch.object(release_reply, "utc_now", return_value=now):
            return support.run_command("verify", self.out, "--key", self.public_key)

    def test_an_expired_reply_is_good_again_and_nothing_else_changes(self):
        status, _, err = self.verify()
        self.assertEqual(status, 1)
        self.assertIn("expires: the reply expired at 2026-03-08T12:00:00Z", err)
        before = support.snapshot(self.out)

        status, out, err = self.refresh("--expires-in", "10")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, f"refreshed {self.reply} (version 2.0.0): expires "
                              f"2026-04-25T15:00:00Z, signed with key {self.key_id}\n")
        after = support.snapshot(self.out)
        reply_name = os.path.relpath(self.reply, self.out)
        signature_name = os.path.relpath(self.reply_signature, self.out)
        # The reply's bytes but for the expiry's value; every other file as it was.
        self.assertEqual(after[reply_name], before[reply_name].replace(
            b'"2026-03-08T12:00:00Z"', b'"2026-04-25T15:00:00Z"'))
        self.assertNotEqual(after[signature_name], before[signature_name])
        for name in (reply_name, signature_name):
            del before[name], after[name]
        self.assertEqual(after, before)
        status, out, err = self.verify()
        self.assertEqual((status, err), (0, ""))
        self.assertIn("the reply expires 2026-04-25T15:00:00Z", out)

    def test_a_reply_from_before_expiries_gets_one_and_a_signature(self):
        with open(self.reply, encoding="utf-8") as f:
            reply = json.load(f)
        del reply["expires"]
        with open(self.reply, "w", encoding="utf-8") as f:
            json.dump(reply, f)
        os.remove(self.reply_signature)
        self.assertEqual(self.refresh()[0], 0)
        with open(self.reply, encoding="utf-8") as f:
            refreshed = json.load(f)
        self.assertEqual(list(refreshed), list(reply) + ["expires"])
        self.assertEqual(refreshed, dict(reply, expires="2026-05-15T15:00:00Z"))
        self.assertEqual(self.verify()[0], 0)

    def test_a_refresh_cut_off_between_its_renames_is_put_right_by_the_next(self):
        replace = os.replace
        done = []

        def replace_once(source, target, **at):
            if done:
                raise OSError(5, "Input/output error")
            done.append(target)
            replace(source, target, **at)

        with unittest.mock.patch.object(release_output.os, "replace", replace_once):
            status, _, err = self.refresh()
        self.assertEqual(status, 1)
        self.assertIn("refreshing failed, the reply was left as it was: [Errno 5]", err)
        self.assertEqual(done, ["check.sig"])
        # The new signature beside the old reply: refused by clients, and by verify.
        self.assertIn("check.sig: the signature does not verify", self.verify()[2])
        self.assertEqual(self.refresh()[0], 0)
        self.assertEqual(self.verify()[0], 0)

    def test_refusals_leave_the_folder_as_it_was(self):
        other_private, _, _ = support.write_key_pair(self.work, "other")
        archive = self.archive_path()

        def edit_reply(change):
            def edit():
                with open(self.reply, encoding="utf-8") as f:
                    reply = json.load(f)
                change(reply)
                with open(self.reply, "w", encoding="utf-8") as f:
                    json.dump(reply, f)
            return edit

        def write(path, data):
            def edit():
                with open(path, "wb") as f:
                    f.write(data)
            return edit

        # (what, the change to the published folder, refresh's key, the path named, saying)
        for what, spoil, key, named, saying in [
            ("no reply", lambda: os.remove(self.reply), None, self.reply, "cannot be read"),
            ("reply no JSON", write(self.reply, b"{"), None, self.reply, "not JSON"),
            ("reply without sha256", edit_reply(lambda r: r.pop("sha256")), None, self.reply,
             "sha256: is missing"),
            ("reply without size", edit_reply(lambda r: r.pop("size")), None, self.reply,
             "size: is missing"),
            ("reply with size as text", edit_reply(lambda r: r.update(size="770")), None,
             self.reply, "size: must be a whole number"),
            ("reply offering no update", edit_reply(lambda r: r.update(update_available=False)),
             None, self.reply, "update_available: must be true"),
            ("reply for an archive that is not there",
             edit_reply(lambda r: r.update(sha256="0" * 64)), None, archive,
             "is not the archive the reply describes"),
            ("reply pointing elsewhere",
             edit_reply(lambda r: r.update(download_url="https://u.example.com/app-9.zip")),
             None, self.reply, "download_url does not end with /app-2.0.0.zip"),
            ("archive swapped", write(archive, b"PK another archive"), None, archive,
             "is not the archive the reply describes"),
            ("archive missing", lambda: os.remove(archive), None, archive, "cannot be read"),
            ("archive signature missing", lambda: os.remove(archive + ".sig"), None,
             archive + ".sig", "cannot be read"),
            ("a key that did not sign the release", lambda: None, other_private,
             archive + ".sig", "a key refreshes only the reply of a release it signed"),
        ]:
            with self.subTest(what):
                shutil.rmtree(self.out)
                self.publish_ok()
                spoil()
                before = support.snapshot(self.out)
                status, out, err = self.refresh(key=key)
                self.assertEqual((status, out), (1, ""))
                self.assertIn(f"error: {named}: ", err)
                self.assertIn(saying, err)
                self.assertTrue(err.endswith("error: the reply was left as it was\n"), err)
                self.assertEqual(support.snapshot(self.out), before)

    def test_a_folder_that_is_none(self):
        missing = os.path.join(self.work, "nowhere")
        status, _, err = support.run_command("refresh", missing, "--key", self.private_key)
        self.assertEqual(status, 1)
        self.assertIn(f"error: {missing}: is not a folder", err)
        self.assertFalse(os.path.lexists(missing))
