"""verify: a release folder as a client will find it once uploaded."""

import base64
import datetime
import hashlib
import io
import json
import os
import shutil
import unittest.mock
import zipfile

import release_keys
import release_publish
import release_reply
from tests import support


def _edit_reply(change):
    def edit(folder, key):
        path = release_publish.reply_path(folder)
        with open(path, encoding="utf-8") as f:
            reply = json.load(f)
        change(reply)
        with open(path, "w", encoding="utf-8") as f:
            json.dump(reply, f)
    return edit


def _write(name, data):
    def write(folder, key):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return write


def _flip_byte(name):
    def flip(folder, key):
        path = os.path.join(folder, name)
        with open(path, "r+b") as f:
            f.seek(os.path.getsize(path) // 2)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0x01]))
    return flip


def _zip(members, damaged=False):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as z:
        for name, content in members.items():
            z.writestr(name, content)
    archive = data.getvalue()
    if damaged:  # the first member's data, not the archive's structure
        archive = archive.replace(b"print('hello')", b"print('HELLO')", 1)
    return archive


def _signed_archive(archive):
    """Replaces the archive with `archive`, signed and described as published, so
    that only its contents are wrong."""
    def replace(folder, key):
        _write("app-2.0.0.zip", archive)(folder, key)
        digest = hashlib.sha256(archive)
        signature = release_keys.sign_digest(key, digest.digest())
        _write("app-2.0.0.zip.sig", base64.b64encode(signature) + b"\n")(folder, key)
        _edit_reply(lambda r: r.update(sha256=digest.hexdigest(), size=len(archive)))(folder, key)
    return replace


def _remove(path):
    return lambda folder, key: os.remove(os.path.join(folder, path))


def _copy(source, target):
    return lambda folder, key: shutil.copyfile(os.path.join(folder, source),
                                               os.path.join(folder, target))


class VerifyTest(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        self.publish_ok()

    def verify(self, key=None):
        return support.run_command("verify", self.out, "--key", key or self.public_key)

    def test_a_fresh_release_passes(self):
        status, out, err = self.verify()
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(f"OK {self.archive_path()}: "), out)
        self.assertIn(f"signed with key {self.key_id}; the reply expires 2026-03-31T12:00:00Z",
                      out)

    def test_an_expired_reply_fails(self):
        expires = datetime.datetime(2026, 3, 31, 12, tzinfo=datetime.timezone.utc)
        second = datetime.timedelta(seconds=1)
        for now, expired in [(expires - second, False), (expires, True),
                             (expires + datetime.timedelta(days=400), True)]:
            with self.subTest(now=now):
                with unittest.mock.patch.object(release_reply, "utc_now", return_value=now):
                    status, out, err = self.verify()
                if not expired:
                    self.assertEqual((status, err), (0, ""))
                    continue
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, f"error: {release_publish.reply_path(self.out)}: expires: "
                                      f"the reply expired at 2026-03-31T12:00:00Z (it is now "
                                      f"{release_reply.format_time(now)}); sign it again with a "
                                      "new expiry: damsul_publish.py refresh\n")

    def test_each_fault_fails_naming_the_file(self):
        other_signature = base64.b64encode(release_keys.sign_digest(
            self.key, hashlib.sha256(b"another archive").digest())) + b"\n"
        reply = "api/update/check"
        for what, spoil, named, saying in [
            ("archive byte changed", _flip_byte("app-2.0.0.zip"), "app-2.0.0.zip",
             "its SHA-256 is"),
            ("archive byte changed", _flip_byte("app-2.0.0.zip"), "app-2.0.0.zip.sig",
             "does not verify"),
            ("archive missing", _remove("app-2.0.0.zip"), "app-2.0.0.zip", "cannot be read"),
            ("signature of another file", _write("app-2.0.0.zip.sig", other_signature),
             "app-2.0.0.zip.sig", "does not verify"),
            ("signature byte changed", _flip_byte("app-2.0.0.zip.sig"), "app-2.0.0.zip.sig", ""),
            ("signature not base64", _write("app-2.0.0.zip.sig", b"MEUCIQ*=\n"),
             "app-2.0.0.zip.sig", "not one line of base64"),
            ("signature on two lines", _write("app-2.0.0.zip.sig", other_signature[:40] + b"\n" +
                                              other_signature[40:]),
             "app-2.0.0.zip.sig", "not one line of base64"),
            ("signature missing", _remove("app-2.0.0.zip.sig"), "app-2.0.0.zip.sig",
             "cannot be read"),
            ("reply with another sha256", _edit_reply(lambda r: r.update(sha256="0" * 64)),
             "app-2.0.0.zip", "but the reply says " + "0" * 64),
            ("reply with another size", _edit_reply(lambda r: r.update(size=r["size"] + 1)),
             "app-2.0.0.zip", "bytes, but the reply says"),
            ("reply with upper-case sha256",
             _edit_reply(lambda r: r.update(sha256=r["sha256"].upper())), reply,
             "sha256: must be 64 lower-case hex digits"),
            ("reply with size as text", _edit_reply(lambda r: r.update(size=str(r["size"]))),
             reply, "size: must be a whole number"),
            ("reply with size true", _edit_reply(lambda r: r.update(size=True)),
             reply, "size: must be a whole number"),
            ("reply offering nothing", _edit_reply(lambda r: r.update(update_available=False)),
             reply, "update_available: must be true"),
            ("reply offering as text", _edit_reply(lambda r: r.update(update_available="true")),
             reply, "update_available: must be true"),
            ("reply without notes", _edit_reply(lambda r: r.pop("release_notes")),
             reply, "release_notes: is missing"),
            ("reply pointing at another archive",
             _edit_reply(lambda r: r.update(download_url="https://u.example.com/app-1.0.zip")),
             reply, "download_url does not end with /app-2.0.0.zip"),
            ("reply with a plain http address",
             _edit_reply(lambda r: r.update(download_url="http://u.example.com/app-2.0.0.zip")),
             reply, "download_url: plain http://"),
            ("reply no JSON", _write(reply, b"{'version': '2.0.0'}"), reply, "not JSON"),
            ("reply no object", _write(reply, b"[]"), reply, "not a JSON object"),
            ("reply missing", _remove(reply), reply, "cannot be read"),
            ("archive without the entry script", _signed_archive(_zip({"app/main.py": "x"})),
             "app-2.0.0.zip", "holds no main.py at the top level"),
            ("archive with a damaged member",
             _signed_archive(_zip({"main.py": "print('hello')"}, damaged=True)),
             "app-2.0.0.zip", "member main.py fails its CRC check"),
            ("archive no ZIP", _signed_archive(b"PK\x03\x04 but no more"), "app-2.0.0.zip",
             "not a sound ZIP archive"),
            ("left over of a cut-off publish", _write(".app-2.0.0.zip.x1.partial", b"PK"),
             ".app-2.0.0.zip.x1.partial", "cut short"),
            ("reply changed after signing",
             _edit_reply(lambda r: r.update(release_notes="다른 노트")), reply + ".sig",
             "does not verify with key"),
            ("reply re-indented after signing", _edit_reply(lambda r: None), reply + ".sig",
             "does not verify with key"),
            ("reply signature missing", _remove(reply + ".sig"), reply + ".sig",
             "cannot be read"),
            ("reply signed with the archive's signature",
             _copy("app-2.0.0.zip.sig", reply + ".sig"), reply + ".sig", "over the reply"),
            ("reply signature not base64", _write(reply + ".sig", b"not base64\n"),
             reply + ".sig", "not one line of base64"),
            ("reply without expiry", _edit_reply(lambda r: r.pop("expires")), reply,
             "expires: is missing"),
            ("expiry with an offset",
             _edit_reply(lambda r: r.update(expires="2026-03-31T12:00:00+00:00")), reply,
             "expires: must be a UTC time"),
            ("expiry with a fraction",
             _edit_reply(lambda r: r.update(expires="2026-03-31T12:00:00.5Z")), reply,
             "expires: must be a UTC time"),
            ("expiry on no real day",
             _edit_reply(lambda r: r.update(expires="2026-02-30T12:00:00Z")), reply,
             "expires: must be a UTC time"),
            ("expiry as a number", _edit_reply(lambda r: r.update(expires=1798000000)), reply,
             "expires: must be text"),
            ("reply with a key twice",
             _write(reply, b'{"version": "2.0.0", "version": "9.0.0"}'), reply,
             'the key "version" appears twice'),
            ("reply larger than a client reads", _write(reply, b" " * (1 << 20) + b"{}"), reply,
             "larger than 1048576 bytes"),
        ]:
            with self.subTest(what, named=named):
                shutil.rmtree(self.out)
                self.publish_ok()
                spoil(self.out, self.key)
                status, out, err = self.verify()
                self.assertEqual((status, out), (1, ""))
                prefix = f"error: {os.path.join(self.out, named)}: "
                lines = [line for line in err.splitlines() if line.startswith(prefix)]
                self.assertTrue(any(saying in line for line in lines), err)

    def test_another_key_fails(self):
        _, other_public, _ = support.write_key_pair(self.work, "other")
        status, _, err = self.verify(key=other_public)
        self.assertEqual(status, 1)
        self.assertIn("app-2.0.0.zip.sig: the signature does not verify with key", err)

    def test_a_key_that_is_no_public_key_is_refused(self):
        status, _, err = self.verify(key=self.private_key)
        self.assertEqual(status, 1)
        self.assertIn(f"error: --key {self.private_key}: not an EC P-256 public key", err)
