"""What a publish writes: a byte-for-byte reproducible archive, its reply, and
nothing that looks published when the run is cut short."""

import datetime
import hashlib
import json
import os
import shutil
import unittest.mock
import zipfile

import release_archive
import release_keys
import release_output
import release_publish
import release_reply
from tests import support

# The sample payload's archive members, in the order of their names' UTF-8 bytes:
# files and the one empty folder, none of the folders that hold something.
SAMPLE_MEMBERS = [
    "assets/empty/", "config.py", "main.py", "pkg/__init__.py", "pkg/worker.py",
    "pkg/한글 노트.txt",
]


def _reversed_payload(root):
    """The sample payload made in the opposite order, with other times and modes."""
    for path, content in reversed(list(support.SAMPLE_PAYLOAD.items())):
        support.write_tree(root, {path: content})
    for where, folders, files in os.walk(root):
        for name in files:
            os.chmod(os.path.join(where, name), 0o600)
            os.utime(os.path.join(where, name), (1_000_000_000, 1_000_000_000))
        for name in folders:
            os.chmod(os.path.join(where, name), 0o700)
    os.utime(os.path.join(root, "assets", "empty"), (2_000_000_000, 2_000_000_000))


class ArchiveTest(support.PublisherTestCase):

    def test_same_payload_gives_the_same_bytes(self):
        other_payload = os.path.join(self.work, "other_payload")
        _reversed_payload(other_payload)
        first, second = os.path.join(self.work, "first"), os.path.join(self.work, "second")
        self.publish_ok(out=first)
        self.publish_ok(out=second, payload=other_payload)
        self.assertEqual(self.read(self.archive_path(first)), self.read(self.archive_path(second)))
        self.assertEqual(self.read(release_publish.reply_path(first)),
                         self.read(release_publish.reply_path(second)))

    def test_members_and_their_fixed_attributes(self):
        self.publish_ok()
        with zipfile.ZipFile(self.archive_path()) as archive:
            self.assertEqual(archive.comment, b"")
            self.assertEqual(archive.namelist(), SAMPLE_MEMBERS)
            for info in archive.infolist():
                with self.subTest(info.filename):
                    folder = info.filename.endswith("/")
                    self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                    self.assertEqual(info.create_system, 3)
                    self.assertEqual(info.external_attr, (0o40755 << 16) | 0x10 if folder
                                     else 0o100644 << 16)
                    self.assertEqual(info.compress_type,
                                     zipfile.ZIP_STORED if folder else zipfile.ZIP_DEFLATED)
                    self.assertEqual(info.extra, b"")
                    self.assertEqual(bool(info.flag_bits & 0x800), not info.filename.isascii())
                    if not folder:
                        self.assertEqual(archive.read(info), self.read(
                            os.path.join(self.payload, info.filename)))

    def test_a_file_replaced_by_a_link_while_packing_is_not_followed(self):
        secret = os.path.join(self.work, "secret")
        support.write_tree(self.work, {"secret": "not for the archive"})
        worker = os.path.join(self.payload, "pkg", "worker.py")

        def swap_then_write(members, out):
            os.remove(worker)
            os.symlink(secret, worker)
            return write(members, out)

        write = release_archive.write_release_archive
        with unittest.mock.patch.object(release_archive, "write_release_archive",
                                        swap_then_write):
            status, _, err = self.publish()
        self.assertEqual(status, 1)
        self.assertIn("nothing was published", err)
        self.assertEqual(os.listdir(self.out), ["api"])
        self.assertEqual(os.listdir(os.path.join(self.out, "api", "update")), [])


class ReplyTest(support.PublisherTestCase):

    def reply(self, out=None):
        with open(release_publish.reply_path(out or self.out), encoding="utf-8") as f:
            return json.load(f)

    def test_reply_describes_the_archive(self):
        support.write_tree(self.work, {"notes.txt": "\ufeff새 기능:\n- 음성 인식\n"})
        summary = self.publish_ok("--notes", os.path.join(self.work, "notes.txt"))
        archive = self.read(self.archive_path())
        sha256 = hashlib.sha256(archive).hexdigest()
        # The fields in this order, two-space indented, then a newline: the
        # bytes that check.sig signs.
        self.assertEqual(self.read(release_publish.reply_path(self.out)).decode("utf-8"), (
            '{\n'
            '  "update_available": true,\n'
            '  "version": "2.0.0",\n'
            '  "download_url": "https://updates.example.com/app-2.0.0.zip",\n'
            '  "release_notes": "새 기능:\\n- 음성 인식\\n",\n'
            f'  "sha256": "{sha256}",\n'
            f'  "size": {len(archive)},\n'
            '  "expires": "2026-03-31T12:00:00Z"\n'
            '}\n'))
        for shown in (self.archive_path(), str(len(archive)), sha256, self.key_id,
                      "2026-03-31T12:00:00Z"):
            self.assertIn(shown, summary)

    def test_expiry_whole_seconds_days_ahead(self):
        for now, days, expires in [
            (support.NOW, "1", "2026-03-02T12:00:00Z"),
            (datetime.datetime(2026, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.timezone.utc),
             "1", "2027-01-01T23:59:59Z"),
            # Another zone's clock, the same moment in UTC.
            (datetime.datetime(2026, 2, 28, 9, 30, tzinfo=datetime.timezone(
                datetime.timedelta(hours=9))), "366", "2027-03-01T00:30:00Z"),
            (support.NOW, "3650", "2036-02-27T12:00:00Z"),
        ]:
            with self.subTest(now=now, days=days):
                out = os.path.join(self.work, f"out-{days}-{now.timestamp()}")
                with unittest.mock.patch.object(release_reply, "utc_now", return_value=now):
                    self.publish_ok("--expires-in", days, out=out)
                self.assertEqual(self.reply(out)["expires"], expires)

    def test_expiry_that_is_no_whole_number_of_days_is_wrong_usage(self):
        for days in ["0", "-1", "1.5", "7d", "", "3651", "٣"]:
            with self.subTest(days=days):
                status, _, err = self.publish("--expires-in", days)
                self.assertEqual(status, 2)
                self.assertIn("--expires-in", err)
                self.assertFalse(os.path.exists(self.out))

    def test_download_address_below_the_base_address(self):
        for base_url, version, download_url in [
            ("https://updates.example.com", "2.0.0", "https://updates.example.com/app-2.0.0.zip"),
            ("https://cdn.example.com/damsul//", "2.0.0-beta.1",
             "https://cdn.example.com/damsul/app-2.0.0-beta.1.zip"),
            ("http://127.0.0.1:8765/", "3", "http://127.0.0.1:8765/app-3.zip"),
            ("http://localhost", "3.1.0.7-rc-2.x", "http://localhost/app-3.1.0.7-rc-2.x.zip"),
            ("http://[::1]:9/x/", "4", "http://[::1]:9/x/app-4.zip"),
        ]:
            with self.subTest(base_url):
                support.write_tree(self.payload,
                                   {"config.py": f"CONFIG = {{'version': '{version}'}}\n"})
                out = os.path.join(self.work, "out-" + version)
                self.publish_ok(out=out, version=version, base_url=base_url)
                self.assertEqual(self.reply(out)["download_url"], download_url)
                self.assertTrue(os.path.isfile(self.archive_path(out, version)))

    def test_published_files_are_readable_by_the_host(self):
        self.publish_ok()
        for path in (self.archive_path(), self.archive_path() + ".sig",
                     release_publish.reply_path(self.out),
                     release_publish.reply_signature_path(self.out)):
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o644, path)


class CutShortTest(support.PublisherTestCase):
    """A publish that fails part of the way leaves no temporary files, never a
    reply, and never an archive without its signature."""

    def published_names(self):
        names = sorted(os.listdir(self.out))
        names += sorted("api/update/" + n for n in os.listdir(os.path.join(self.out, "api/update")))
        return names

    def test_failure_at_each_rename(self):
        replace = os.replace
        # (renames done before the failure, what is left, whether a second run publishes)
        for renames_done, left, runs_again in [
            (0, ["api"], True),
            (1, ["api", "app-2.0.0.zip.sig"], True),
            (2, ["api", "app-2.0.0.zip", "app-2.0.0.zip.sig"], False),
            (3, ["api", "app-2.0.0.zip", "app-2.0.0.zip.sig", "api/update/check.sig"], False),
        ]:
            with self.subTest(renames_done=renames_done):
                calls = []

                def failing_replace(source, target, **at):
                    calls.append(target)
                    if len(calls) > renames_done:
                        raise OSError(28, "No space left on device")
                    replace(source, target, **at)

                with unittest.mock.patch.object(release_output.os, "replace", failing_replace):
                    status, _, err = self.publish()
                self.assertEqual(status, 1)
                self.assertIn("No space left on device", err)
                self.assertEqual(self.published_names(), left)
                self.assertEqual(calls[:renames_done + 1], [
                    "app-2.0.0.zip.sig", "app-2.0.0.zip", "check.sig", "check"][:renames_done + 1])
                self.assertEqual(self.publish()[0], 0 if runs_again else 1)
                shutil.rmtree(self.out)

    def test_a_signature_that_does_not_verify_is_not_published(self):
        with unittest.mock.patch.object(release_keys, "signature_matches", return_value=False):
            status, _, err = self.publish()
        self.assertEqual(status, 1)
        self.assertIn("does not verify with the key's public half", err)
        self.assertEqual(self.published_names(), ["api"])
