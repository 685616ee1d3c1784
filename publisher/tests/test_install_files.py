"""Releases that carry install files (`--install`) and a new release key
(`--new-public-key`): what the archive and the reply hold, what is refused, and
what verify makes of such a release."""

import base64
import hashlib
import json
import os
import shutil
import unittest.mock
import zipfile

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import release_install
import release_keys
import release_publish
from tests import support
from tests.test_publishing import SAMPLE_MEMBERS
from tests.test_refusals import _fifo, _link

# A small install tree: both executables, runtime files, an empty folder (passed over).
SAMPLE_INSTALL = {
    "DamsulStudio.exe": b"MZ new launcher\0",
    "DamsulUpdater.exe": b"MZ new updater\0",
    "_internal/python311.dll": b"MZ runtime\0" * 300,
    "_internal/certs/ca.pem": "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
    "_internal/framework/서버.py": "def run():\n    pass\n",
    "_internal/lib/empty/": None,
}
# Its members, after the app's, in the order of their names' UTF-8 bytes.
INSTALL_MEMBERS = [
    "_install/DamsulStudio.exe", "_install/DamsulUpdater.exe", "_install/_internal/certs/ca.pem",
    "_install/_internal/framework/서버.py", "_install/_internal/python311.dll",
]
KEY_MEMBER = "_install/_internal/update_key.pem"
SAMPLE_FILES = [name for name in SAMPLE_MEMBERS if not name.endswith("/")]
PASSPHRASE_VARIABLE = "DAMSUL_TEST_PASSPHRASE"


def _config(version):
    return f"CONFIG = {{'version': '{version}'}}\n"


class InstallFilesTestCase(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        self.install = os.path.join(self.work, "install")
        support.write_tree(self.install, SAMPLE_INSTALL)

    def reply(self, out=None):
        with open(release_publish.reply_path(out or self.out), encoding="utf-8") as f:
            return json.load(f)

    def verify(self, *keys, out=None):
        given = []
        for key in keys or (self.public_key,):
            given += ["--key", key]
        return support.run_command("verify", out or self.out, *given)

    def publish_version(self, version, *extra, **options):
        support.write_tree(self.payload, {"config.py": _config(version)})
        return self.publish_ok(*extra, version=version, **options)


class InstallArchiveTest(InstallFilesTestCase):

    def test_install_files_follow_the_app_byte_for_byte(self):
        app_only = os.path.join(self.work, "app_only")
        self.publish_ok(out=app_only)
        summary = self.publish_ok("--install", self.install)
        self.assertIn(f"install files: {len(INSTALL_MEMBERS)}", summary)
        with zipfile.ZipFile(self.archive_path()) as archive:
            self.assertEqual(archive.namelist(), SAMPLE_MEMBERS + INSTALL_MEMBERS)
            for name in INSTALL_MEMBERS:
                info = archive.getinfo(name)
                with self.subTest(name):
                    self.assertEqual((info.date_time, info.create_system, info.external_attr,
                                      info.compress_type, info.extra),
                                     ((1980, 1, 1, 0, 0, 0), 3, 0o100644 << 16,
                                      zipfile.ZIP_DEFLATED, b""))
                    self.assertEqual(archive.read(info), self.read(os.path.join(
                        self.install, name.removeprefix("_install/"))))
            app_part_end = archive.getinfo(INSTALL_MEMBERS[0]).header_offset
        # The app's entries are those of the app-only release, byte for byte.
        with zipfile.ZipFile(self.archive_path(app_only)) as archive:
            self.assertEqual(archive.start_dir, app_part_end)
        self.assertEqual(self.read(self.archive_path())[:app_part_end],
                         self.read(self.archive_path(app_only))[:app_part_end])

    def test_the_same_inputs_give_the_same_release(self):
        other = os.path.join(self.work, "other_install")
        for path, content in reversed(list(SAMPLE_INSTALL.items())):
            support.write_tree(other, {path: content})
        for where, folders, files in os.walk(other):
            for name in files:
                os.chmod(os.path.join(where, name), 0o755)
                os.utime(os.path.join(where, name), (1_000_000_000, 1_000_000_000))
        first, second = os.path.join(self.work, "first"), os.path.join(self.work, "second")
        self.publish_ok("--install", self.install, out=first)
        self.publish_ok("--install", other, out=second)
        for name in ("app-2.0.0.zip", "api/update/check"):
            self.assertEqual(self.read(os.path.join(first, name)),
                             self.read(os.path.join(second, name)), name)

    def test_the_signed_reply_announces_them(self):
        self.publish_ok("--install", self.install)
        archive = self.read(self.archive_path())
        self.assertEqual(self.read(release_publish.reply_path(self.out)).decode("utf-8"), (
            '{\n'
            '  "update_available": true,\n'
            '  "version": "2.0.0",\n'
            '  "download_url": "https://updates.example.com/app-2.0.0.zip",\n'
            '  "release_notes": "",\n'
            f'  "sha256": "{hashlib.sha256(archive).hexdigest()}",\n'
            f'  "size": {len(archive)},\n'
            '  "install_files": true,\n'
            '  "expires": "2026-03-31T12:00:00Z"\n'
            '}\n'))
        status, out, err = self.verify()
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"install files: {len(INSTALL_MEMBERS)}", out)

    def test_no_deltas_to_a_release_with_install_files_and_app_only_deltas_from_it(self):
        self.publish_version("1.0.0")
        self.publish_version("1.1.0", "--install", self.install)
        self.assertNotIn("deltas", self.reply())
        self.assertEqual([name for name in os.listdir(self.out) if "delta" in name], [])
        self.assertEqual(self.verify()[0], 0)

        # A new app file with the bytes of one of the base's install files: the
        # installed app has no such file, so the delta must ship it.
        runtime = SAMPLE_INSTALL["_internal/python311.dll"]
        support.write_tree(self.payload, {"vendor/runtime.dll": runtime})
        self.publish_version("1.2.0")
        self.assertEqual([d["from"] for d in self.reply()["deltas"]], ["1.1.0", "1.0.0"])
        with zipfile.ZipFile(os.path.join(self.out, "app-1.1.0-to-1.2.0.delta.zip")) as delta:
            manifest = json.loads(delta.read("delta.json"))
            shipped = delta.read("content/" + hashlib.sha256(runtime).hexdigest())
        entries = {entry["path"]: entry for entry in manifest["files"]}
        self.assertEqual(sorted(entries), SAMPLE_FILES + ["vendor/runtime.dll"])
        self.assertNotIn("base", entries["vendor/runtime.dll"])
        self.assertEqual(shipped, runtime)
        self.assertEqual(entries["main.py"]["base"], "main.py")
        self.assertEqual(self.verify()[0], 0)


def _spoil(entries):
    return lambda root: support.write_tree(root, entries)


def _too_long(budget):
    return "_internal/" + "x" * (budget - len("_internal/"))


def _too_deep(depth):
    return "/".join(["d"] * (depth - 1)) + "/f.dll"


NOT_UTF8 = b"_internal/caf\xe9.dll".decode("utf-8", "surrogateescape")

# (what, how the sample install is spoiled, the path named below it, what the message says)
BAD_INSTALLS = [
    ("the app folder", _spoil({"_internal/app/main.py": ""}), "_internal/app/main.py",
     "_internal/app* is the app folder"),
    ("the swap's work folder", _spoil({"_internal/app_upd/main.py": ""}),
     "_internal/app_upd/main.py", "_internal/app* is"),
    ("the swap's backup", _spoil({"_internal/app_bak/x": ""}), "_internal/app_bak/x",
     "_internal/app* is"),
    ("the pending app", _spoil({"_internal/app_new/x": ""}), "_internal/app_new/x",
     "_internal/app* is"),
    ("the check's backup", _spoil({"_internal/app_backup/x": ""}), "_internal/app_backup/x",
     "_internal/app* is"),
    ("any app* name", _spoil({"_internal/application.dll": ""}), "_internal/application.dll",
     "_internal/app* is"),
    ("the app folder in other letter case",
     lambda root: (os.rename(os.path.join(root, "_internal"), os.path.join(root, "_INTERNAL")),
                   support.write_tree(root, {"_INTERNAL/App/main.py": ""})),
     "_INTERNAL/App/main.py", "_internal/app* is"),
    ("the pending marker", _spoil({"_internal/UPDATE_PENDING": ""}), "_internal/UPDATE_PENDING",
     "the marker of a pending update"),
    ("the pending marker in lower case", _spoil({"_internal/update_pending": ""}),
     "_internal/update_pending", "the marker of a pending update"),
    ("the applied version", _spoil({"_internal/applied_version": "9.9.9\n"}),
     "_internal/applied_version", "the record of the highest version applied"),
    ("the updater's log", _spoil({"_internal/_updater.log": ""}), "_internal/_updater.log",
     "the updater's log"),
    ("the install's lock", _spoil({"_internal/update.lock": ""}), "_internal/update.lock",
     "the install's lock"),
    ("a keep folder", _spoil({"_internal/download_1000/patch.zip": ""}),
     "_internal/download_1000/patch.zip", "a keep folder of an unfinished download"),
    ("the exchange's manifest", _spoil({"_internal/install_exchange.json": "{}"}),
     "_internal/install_exchange.json", "the manifest of an install-file exchange"),
    ("the updater's probe folder", _spoil({"_internal/_upd_probe_12/t": "x"}),
     "_internal/_upd_probe_12/t", "the updater's probe folder"),
    ("the release key", _spoil({"_internal/update_key.pem": "key"}), "_internal/update_key.pem",
     "travels only with --new-public-key"),
    ("a staged name", _spoil({"DamsulStudio.exe.new": ""}), "DamsulStudio.exe.new",
     "ends with .new or .old"),
    ("a kept name", _spoil({"_internal/python311.dll.old": ""}), "_internal/python311.dll.old",
     "ends with .new or .old"),
    ("a staged name in capitals", _spoil({"_internal/X.NEW": ""}), "_internal/X.NEW",
     "ends with .new or .old"),
    ("a folder with a staged name", _spoil({"_internal/lib.new/x.dll": ""}),
     "_internal/lib.new/x.dll", "ends with .new or .old"),
    ("the runtime folder as a file", lambda root: (shutil.rmtree(os.path.join(root, "_internal")),
                                                   support.write_tree(root, {"_internal": ""})),
     "_internal", "is the runtime folder"),
    ("a link", _link("_internal/link.dll", "python311.dll"), "_internal/link.dll",
     "symbolic link"),
    ("a dangling link", _link("gone.exe", "nowhere"), "gone.exe", "symbolic link"),
    ("a named pipe", _fifo("_internal/pipe"), "_internal/pipe", "not a regular file"),
    ("a name not UTF-8", _spoil({NOT_UTF8: ""}), "_internal/caf\\xe9.dll", "not valid UTF-8"),
    ("a character Windows forbids", _spoil({"_internal/a:b.dll": ""}), "_internal/a:b.dll",
     "which Windows does not allow"),
    ("a device name", _spoil({"_internal/nul.txt": ""}), "_internal/nul.txt", "device name"),
    ("a trailing dot", _spoil({"readme.": ""}), "readme.", "ends with a dot"),
    ("names differing in letter case", _spoil({"damsulstudio.exe": ""}), "DamsulStudio.exe",
     "letter case from damsulstudio.exe"),
    ("a path too long once staged", _spoil({_too_long(release_install.PATH_BUDGET + 1): ""}),
     _too_long(release_install.PATH_BUDGET + 1), "too long for Windows"),
    ("a path too deep", _spoil({_too_deep(release_install.MAX_DEPTH + 1): ""}),
     _too_deep(release_install.MAX_DEPTH + 1), "levels deep"),
]

# Near the refused names, and allowed.
GOOD_INSTALL_FILES = [
    "_internal/xapp.dll", "_internal/certs/app.pem", "_internal/lib/app/x.py",
    "_internal/lib/UPDATE_PENDING", "_internal/downloads.txt", "_internal/install.log",
    "_internal/new/x.dll", "renew.txt", "x.new.txt", "_internal/update_key.pem.txt",
    "UPDATE_PENDING", "app/readme.txt", _too_long(release_install.PATH_BUDGET),
    _too_deep(release_install.MAX_DEPTH),
]


class InstallRefusalTest(InstallFilesTestCase):

    def setUp(self):
        super().setUp()
        support.write_tree(self.out, {"app-1.0.0.zip": support.small_release()})

    def assert_refused(self, *sayings, extra=()):
        before = support.snapshot(self.out)
        status, out, err = self.publish(*extra)
        self.assertEqual((status, out), (1, ""), err)
        for saying in sayings:
            self.assertIn(saying, err)
        self.assertIn("nothing was published", err)
        self.assertEqual(support.snapshot(self.out), before)
        return err

    def test_each_rule_refuses_install_files_naming_the_path(self):
        for what, spoil, named, saying in BAD_INSTALLS:
            with self.subTest(what):
                shutil.rmtree(self.install)
                support.write_tree(self.install, SAMPLE_INSTALL)
                spoil(self.install)
                err = self.assert_refused(extra=["--install", self.install])
                # One reason, on the line naming the path, and "nothing was published".
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                self.assertTrue(lines[0].startswith(f"error: {self.install}/{named}: "), err)
                self.assertIn(saying, lines[0])

    def test_files_near_the_refused_names_are_carried(self):
        support.write_tree(self.install, {path: "x" for path in GOOD_INSTALL_FILES})
        self.publish_ok("--install", self.install)
        with zipfile.ZipFile(self.archive_path()) as archive:
            carried = [n for n in archive.namelist() if n.startswith("_install/")]
        self.assertEqual(sorted(carried), sorted(
            INSTALL_MEMBERS + ["_install/" + path for path in GOOD_INSTALL_FILES]))

    def test_install_folders_that_cannot_serve(self):
        nothing = os.path.join(self.work, "nothing")
        support.write_tree(nothing, {"empty/": None})
        missing = os.path.join(self.work, "missing")
        for folder, saying in [
            (nothing, f"error: --install {nothing}: holds no files"),
            (missing, f"error: --install {missing}: is not a folder"),
            (self.work, f"error: --out {self.out}: lies inside the --install folder"),
        ]:
            with self.subTest(folder):
                self.assert_refused(saying, extra=["--install", folder])

    def test_a_payload_holding_the_install_files_folder_is_refused_always(self):
        for name in ["_install/DamsulStudio.exe", "_Install/x.py", "_INSTALL"]:
            with self.subTest(name):
                support.write_tree(self.payload, {name: ""})
                top = name.split("/")[0]
                self.assert_refused(f"error: {top}: is, in any letter case, the folder of a "
                                    "release's install files")
                self.assert_refused(f"error: {top}: ", extra=["--install", self.install])
                path = os.path.join(self.payload, top)
                shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)

    def test_every_reason_is_listed(self):
        support.write_tree(self.payload, {"_install/x.py": ""})
        support.write_tree(self.install, {"_internal/app/main.py": "", "x.old": ""})
        os.remove(os.path.join(self.payload, "main.py"))
        err = self.assert_refused(extra=["--install", self.install, "--new-public-key",
                                         self.private_key])
        for named in ["_install", "main.py", f"{self.install}/_internal/app/main.py",
                      f"{self.install}/x.old", f"--new-public-key {self.private_key}"]:
            self.assertIn(f"error: {named}: ", err)


def _compressed_pem(key):
    """The same P-256 key as a PEM "PUBLIC KEY" with the point compressed."""
    der = key.public_bytes(serialization.Encoding.DER,
                           serialization.PublicFormat.SubjectPublicKeyInfo)
    point = key.public_bytes(serialization.Encoding.X962,
                             serialization.PublicFormat.CompressedPoint)
    spki = b"\x30\x39" + der[2:23] + b"\x03\x22\x00" + point  # der[2:23]: the algorithm
    body = base64.encodebytes(spki).replace(b"\n", b"")
    return (b"-----BEGIN PUBLIC KEY-----\n" + body[:64] + b"\n" + body[64:] +
            b"\n-----END PUBLIC KEY-----\n")


class NewKeyTest(InstallFilesTestCase):

    def setUp(self):
        super().setUp()
        self.new_private, self.new_public, self.new_key = support.write_key_pair(self.work,
                                                                                 "new")
        self.new_key_id = release_keys.key_id(self.new_key.public_key())

    def test_a_release_carries_the_new_key_signed_with_the_old(self):
        summary = self.publish_ok("--install", self.install, "--new-public-key", self.new_public,
                                  version="2.0.0")
        self.assertIn(f"signed with key {self.key_id}", summary)
        self.assertIn(f"carries the new release key {self.new_key_id}", summary)
        with zipfile.ZipFile(self.archive_path()) as archive:
            self.assertEqual(archive.namelist(), SAMPLE_MEMBERS + sorted(
                INSTALL_MEMBERS + [KEY_MEMBER], key=lambda n: n.encode("utf-8")))
            self.assertEqual(archive.read(KEY_MEMBER), self.read(self.new_public))
        self.assertTrue(self.reply()["install_files"])
        status, out, err = self.verify()
        self.assertEqual((status, err), (0, ""))
        self.assertIn(f"carries the new release key {self.new_key_id}", out)
        # The new key did not sign it: verify needs the old one.
        status, _, err = self.verify(self.new_public)
        self.assertEqual(status, 1)
        self.assertIn(f"does not verify with key {self.new_key_id}", err)
        # Refreshed with the old key, which signed it: the reply still announces them.
        status, _, err = support.run_command("refresh", self.out, "--key", self.private_key)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(self.reply()["install_files"])
        self.assertEqual(self.verify()[0], 0)

        # The next release is signed with the new key: the folder verifies with
        # both keys, and with neither alone.
        self.publish_version("2.1.0", key=self.new_private)
        self.assertEqual(self.verify(self.public_key, self.new_public)[0], 0)
        self.assertEqual(self.verify(self.new_public)[0], 1)
        self.assertEqual(self.verify()[0], 1)
        self.assertEqual([d["from"] for d in self.reply()["deltas"]], ["2.0.0"])

    def test_a_key_alone_is_an_install_file(self):
        self.publish_ok("--new-public-key", self.new_public)
        with zipfile.ZipFile(self.archive_path()) as archive:
            self.assertEqual(archive.namelist(), SAMPLE_MEMBERS + [KEY_MEMBER])
        self.assertTrue(self.reply()["install_files"])

    def test_keys_that_cannot_be_the_new_key(self):
        new_pem = self.read(self.new_public)
        for name, data, saying in [
            ("text.pem", b"not a key\n", "not an EC P-256 public key"),
            ("private.pem", self.read(self.new_private), "not an EC P-256 public key"),
            ("p384.pub.pem", release_keys.public_key_pem(
                ec.generate_private_key(ec.SECP384R1()).public_key()),
             "not an EC P-256 public key"),
            ("rsa.pub.pem", release_keys.public_key_pem(
                rsa.generate_private_key(65537, 2048).public_key()),
             "not an EC P-256 public key"),
            ("crlf.pub.pem", new_pem.replace(b"\n", b"\r\n"), "as keygen writes it"),
            ("trailing.pub.pem", new_pem + b"comment\n", "as keygen writes it"),
            ("leading.pub.pem", b"key:\n" + new_pem, "as keygen writes it"),
            ("compressed.pub.pem", _compressed_pem(self.new_key.public_key()),
             "as keygen writes it"),
            ("signing.pub.pem", self.read(self.public_key), "is the public half of --key"),
        ]:
            with self.subTest(name):
                path = os.path.join(self.work, name)
                with open(path, "wb") as f:
                    f.write(data)
                status, out, err = self.publish("--new-public-key", path)
                self.assertEqual((status, out), (1, ""))
                self.assertIn(saying, err)
                self.assertFalse(os.path.exists(self.out))
        missing = os.path.join(self.work, "missing.pub.pem")
        status, _, err = self.publish("--new-public-key", missing)
        self.assertIn(f"error: --new-public-key {missing}: cannot read the key", err)

    def test_the_signing_keys_own_half_is_refused_with_an_encrypted_key_too(self):
        private, public, _ = support.write_key_pair(self.work, "locked", b"secret")
        with unittest.mock.patch.dict(os.environ, {PASSPHRASE_VARIABLE: "secret"}):
            status, _, err = self.publish("--new-public-key", public, "--passphrase-env",
                                          PASSPHRASE_VARIABLE, key=private)
            self.assertEqual(status, 1)
            self.assertIn("is the public half of --key", err)
            self.assertFalse(os.path.exists(self.out))
            self.publish_ok("--new-public-key", self.new_public, "--passphrase-env",
                            PASSPHRASE_VARIABLE, key=private)

    def test_the_key_in_the_install_folder_as_well_is_refused(self):
        support.write_tree(self.install, {"_internal/update_key.pem": self.read(self.new_public)})
        status, _, err = self.publish("--install", self.install, "--new-public-key",
                                      self.new_public)
        self.assertEqual(status, 1)
        self.assertIn(f"error: {self.install}/_internal/update_key.pem: the release key travels "
                      "only with --new-public-key", err)


class InstallVerifyTest(InstallFilesTestCase):
    """verify takes an archive's install files only as publish writes them."""

    def setUp(self):
        super().setUp()
        self.publish_ok("--install", self.install)

    def replace_release(self, members, reply_changes):
        """The archive replaced by one of `members` (name -> bytes), signed and
        described by a signed reply with `reply_changes`: only the contents can
        be wrong."""
        archive = self.archive_path()
        with zipfile.ZipFile(archive, "w") as opened:
            for name, data in members.items():
                opened.writestr(name, data)
        digest = hashlib.sha256(self.read(archive))
        with open(archive + ".sig", "wb") as f:
            f.write(release_publish.signature_text(self.key, digest))
        reply = self.reply()
        reply.update(sha256=digest.hexdigest(), size=os.path.getsize(archive), **reply_changes)
        reply = {key: value for key, value in reply.items() if value is not None}
        data = (json.dumps(reply, indent=2) + "\n").encode("utf-8")
        with open(release_publish.reply_path(self.out), "wb") as f:
            f.write(data)
        with open(release_publish.reply_signature_path(self.out), "wb") as f:
            f.write(release_publish.signature_text(self.key, hashlib.sha256(data)))

    def test_install_files_not_as_published_fail(self):
        app = {"main.py": b"print('app')\n"}
        key_pem = release_keys.public_key_pem(release_keys.generate_private_key().public_key())
        delta = [{"from": "1.0.0", "url": "https://updates.example.com/"
                  "app-1.0.0-to-2.0.0.delta.zip", "sha256": "0" * 64, "size": 1}]
        announced = {"install_files": True}
        # (what, extra members, reply changes, the failure; None: passes)
        for what, extra, changes, failure in [
            ("as published", {"_install/x.dll": b"x", "_install/_internal/update_key.pem": key_pem},
             announced, None),
            ("the app folder", {"_install/_internal/app/main.py": b""}, announced,
             "member _install/_internal/app/main.py: _internal/app* is"),
            ("a staged name", {"_install/x.dll.new": b""}, announced, "ends with .new or .old"),
            ("a character Windows forbids", {"_install/a:b.dll": b""}, announced,
             "member _install/a:b.dll: the name holds :"),
            ("an empty name", {"_install/a//b.dll": b""}, announced, "an empty name"),
            ("a parent name", {"_install/../b.dll": b""}, announced, "ends with a dot"),
            ("names differing in letter case", {"_install/A.dll": b"", "_install/a.dll": b""},
             announced, "_install/A.dll differs only in letter case from a.dll"),
            ("a folder entry", {"_install/x.dll": b"", "_install/lib/": b""}, announced,
             "member _install/lib/: a folder entry"),
            ("the folder in other letter case", {"_INSTALL/x.dll": b""}, {},
             "member _INSTALL/x.dll: its top-level folder differs only in letter case"),
            ("a damaged key", {"_install/_internal/update_key.pem": b"not a key"}, announced,
             "member _install/_internal/update_key.pem: not an EC P-256 public key"),
            ("a key not as keygen writes it",
             {"_install/_internal/update_key.pem": key_pem.replace(b"\n", b"\r\n")}, announced,
             "as keygen writes it"),
            ("install files unannounced", {"_install/x.dll": b""}, {"install_files": None},
             'does not say "install_files": true'),
            ("announced but none", {}, announced, "carries no install files"),
            ("announced as text", {"_install/x.dll": b""}, {"install_files": "true"},
             "install_files: must be true when present"),
            ("install files with deltas", {"_install/x.dll": b""}, dict(announced, deltas=delta),
             "lists deltas, but a release that carries install files has none"),
        ]:
            with self.subTest(what):
                self.replace_release(dict(app, **extra), changes)
                status, out, err = self.verify()
                if failure is None:
                    self.assertEqual((status, err), (0, ""))
                    continue
                self.assertEqual((status, out), (1, ""))
                self.assertIn(failure, err)
