"""Inputs that cannot make a release: each is refused with status 1, a message
that names the offending path or argument, and nothing written to the release
folder."""

import os
import shutil
import socket
import unittest.mock

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

import payload_check
from tests import support


def _add(path, content="x = 1\n"):
    return lambda root: support.write_tree(root, {path: content})


def _link(path, target):
    def make(root):
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        os.symlink(target, os.path.join(root, path))
    return make


def _fifo(path):
    return lambda root: os.mkfifo(os.path.join(root, path))


def _socket(path):
    def make(root):
        with socket.socket(socket.AF_UNIX) as s:
            s.bind(os.path.join(root, path))
    return make


def _remove(path):
    def remove(root):
        target = os.path.join(root, path)
        shutil.rmtree(target) if os.path.isdir(target) else os.remove(target)
    return remove


def _steps(*steps):
    def run(root):
        for step in steps:
            step(root)
    return run


def _nested(depth):
    return "/".join(["d"] * depth) + "/f.py"


# UTF-16 units left for a member's relative path once installed.
BUDGET = payload_check.MEMBER_PATH_BUDGET

# (what, how the sample payload is spoiled, the path named, what the message says)
BAD_PAYLOADS = [
    ("no entry script", _remove("main.py"), "main.py", "is missing"),
    ("entry script only below the top level",
     _steps(_remove("main.py"), _add("app/main.py")), "main.py", "is missing"),
    ("entry script is a folder", _steps(_remove("main.py"), _add("main.py/x.py")),
     "main.py", "is a folder"),
    ("entry script is a link", _steps(_remove("main.py"), _link("main.py", "pkg/worker.py")),
     "main.py", "symbolic link"),
    ("link to a file", _link("pkg/alias.py", "worker.py"), "pkg/alias.py", "symbolic link"),
    ("link to a folder", _link("pkg/more", "../assets"), "pkg/more", "symbolic link"),
    ("dangling link", _link("pkg/gone.py", "nowhere.py"), "pkg/gone.py", "symbolic link"),
    ("named pipe", _fifo("pkg/pipe"), "pkg/pipe", "not a regular file or folder"),
    ("socket", _socket("pkg/sock"), "pkg/sock", "not a regular file or folder"),
    ("bytecode folder", _add("pkg/__pycache__/worker.cpython-311.pyc", b"\0"),
     "pkg/__pycache__", "--keep-bytecode"),
    ("bytecode file", _add("old.pyc", b"\0"), "old.pyc", "--keep-bytecode"),
    ("name not UTF-8", _add(b"pkg/caf\xe9.py".decode("utf-8", "surrogateescape")),
     "pkg/caf\\xe9.py", "not valid UTF-8"),
    ("files differing in case", _add("pkg/WORKER.py"), "pkg/WORKER.py",
     "letter case from pkg/worker.py"),
    ("file and folder differing in case", _add("PKG"), "PKG", "letter case from pkg"),
    ("names equal once case-folded", _steps(_add("Straße.py"), _add("STRASSE.py")),
     "STRASSE.py", "letter case from Straße.py"),
    ("path one unit too long", _add("pkg/" + "x" * (BUDGET - 4 + 1)),
     "pkg/" + "x" * (BUDGET - 3), "too long for Windows"),
    ("path too long counting UTF-16 units", _add("pkg/" + "x" * (BUDGET - 5) + "😀"),
     "pkg/" + "x" * (BUDGET - 5) + "😀", "too long for Windows"),
    ("empty folder with too long a path", _add("assets/" + "e" * BUDGET + "/", None),
     "assets/" + "e" * BUDGET, "too long for Windows"),
    ("too deep", _add(_nested(payload_check.MAX_DEPTH)), _nested(payload_check.MAX_DEPTH),
     "levels deep"),
    ("settings at another version", _add("config.py", "CONFIG = {'version': '1.0.0'}\n"),
     "config.py", "says 'version': '1.0.0'"),
    ("settings whose version the launcher cannot read (double quotes)",
     _add("config.py", 'CONFIG = {"version" : "2.0.0"}\n'), "config.py",
     "has no 'version': '…' entry in single quotes"),
    ("settings without a version entry",
     _add("config.py", "CONFIG = {'name': 'app'}\n"), "config.py",
     "has no 'version': '…' entry in single quotes"),
    ("no settings module", _remove("config.py"), "config.py", "is missing"),
    ("settings whose first version entry is another",
     _add("config.py", "OLD = {'version': '1.0.0'}\nCONFIG = {'version': '2.0.0'}\n"),
     "config.py", "says 'version': '1.0.0'"),
    ("settings module named in other letter case",
     _steps(_remove("config.py"), _add("Config.py", "CONFIG = {'version': '1.0.0'}\n")),
     "Config.py", "says 'version': '1.0.0'"),
]

# Names Windows cannot hold; each is put in the payload's package folder.
BAD_NAMES = [
    ("a<b.py", "<"), ("a>b.py", ">"), ("a:b.py", ":"), ('a"b.py', '"'), ("a|b.py", "|"),
    ("a?b.py", "?"), ("a*b.py", "*"), ("a\\b.py", "\\"),
    ("a\x01b.py", "control characters"), ("tab\t.py", "control characters"),
    ("notes.", "ends with a dot"), ("notes ", "ends with a dot or a space"),
    ("CON", "device name"), ("Con", "device name"), ("nul.txt", "device name"),
    ("com1.py", "device name"), ("LPT9.log", "device name"), ("aux.tar.gz", "device name"),
    ("prn .txt", "device name"), ("com0.py", "device name"), ("LPT¹.txt", "device name"),
    ("conout$.log", "device name"),
]

# Names Windows holds, near the refused ones.
GOOD_NAMES = [
    "COM10.py", "com.py", "console.py", "conin.py", "lpt.txt", "auxiliary.py", "nul_.txt",
    "x.con", ".hidden", "a.b.c", "name with spaces.txt", "😀.txt", "#hash&amp;.txt",
]


class PayloadRefusalTest(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        # An earlier release in the folder must come out untouched as well.
        support.write_tree(self.out, {"app-1.0.0.zip": b"earlier release"})

    def assert_refused(self, named_path, saying, *extra):
        before = support.snapshot(self.out)
        status, out, err = self.publish(*extra)
        self.assertEqual(status, 1, out)
        self.assertIn(f"error: {named_path}: ", err)
        self.assertIn(saying, err)
        self.assertEqual(support.snapshot(self.out), before)
        self.assertEqual(out, "")

    def test_each_rule_refuses_a_payload_naming_the_path(self):
        for what, spoil, named_path, saying in BAD_PAYLOADS:
            with self.subTest(what):
                spoil(self.payload)
                self.assert_refused(named_path, saying)
                shutil.rmtree(self.payload)
                support.write_tree(self.payload, support.SAMPLE_PAYLOAD)

    def test_names_windows_cannot_hold_are_refused(self):
        for name, saying in BAD_NAMES:
            with self.subTest(name=name):
                support.write_tree(self.payload, {"pkg/" + name: "x = 1\n"})
                self.assert_refused("pkg/" + payload_check.shown(name), saying)
                os.remove(os.path.join(self.payload, "pkg", name))

    def test_a_bad_folder_name_is_reported_once_not_for_each_file_below(self):
        support.write_tree(self.payload, {"nul/a.py": "", "nul/b.py": ""})
        status, _, err = self.publish()
        self.assertEqual(status, 1)
        self.assertEqual(err.count("device name"), 1, err)

    def test_every_problem_is_reported(self):
        support.write_tree(self.payload, {"a:b.py": "", "old.pyc": b""})
        os.remove(os.path.join(self.payload, "main.py"))
        status, _, err = self.publish()
        self.assertEqual(status, 1)
        for named in ("a:b.py", "old.pyc", "main.py"):
            self.assertIn(f"error: {named}: ", err)


class PayloadAcceptanceTest(support.PublisherTestCase):
    """The rules refuse no more than they must."""

    def test_names_windows_holds_are_published(self):
        support.write_tree(self.payload, {"pkg/" + name: "" for name in GOOD_NAMES})
        self.publish_ok()

    def test_longest_paths_that_fit_are_published(self):
        support.write_tree(self.payload, {
            "pkg/" + "x" * (BUDGET - 4): "",
            "pkg/" + "y" * (BUDGET - 6) + "😀": "",  # two UTF-16 units for the last one
            _nested(payload_check.MAX_DEPTH - 1): "",
        })
        self.publish_ok()

    def test_settings_without_a_version_entry_are_published_as_the_launchers_default(self):
        support.write_tree(self.payload, {"config.py": "CONFIG = {'name': 'app'}\n"})
        self.publish_ok(version="0.0.0")

    def test_bytecode_is_published_when_kept(self):
        support.write_tree(self.payload, {"pkg/__pycache__/worker.cpython-311.pyc": b"\0",
                                          "old.pyc": b"\0"})
        self.publish_ok("--keep-bytecode")


def _key_file(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, 0o600)
    return path


def _private_pem(key, encryption=None):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             encryption or serialization.NoEncryption())


class ArgumentRefusalTest(support.PublisherTestCase):

    def assert_refused(self, *sayings, extra=(), out=None, **options):
        out = out or self.out
        before = support.snapshot(out)
        status, stdout, err = self.publish(*extra, out=out, **options)
        self.assertEqual(status, 1, stdout)
        for saying in sayings:
            self.assertIn(saying, err)
        self.assertEqual(support.snapshot(out), before)

    def test_versions_that_cannot_name_a_release(self):
        for version in ["", ".1", "1.0/2", "1 0", "..", "١.٠", "1.0\\2", "2" * 65, "v2",
                        "2.0.0+build.7", "2_0", "2.0.0-", "1.2.3.4.5",
                        "1.0-to-2.0.delta"]:  # its archive would read as a delta
            with self.subTest(version=version):
                self.assert_refused(f"error: --version {version}: ", version=version)

    def test_addresses_that_cannot_serve_a_release(self):
        for url, saying in [
            ("http://updates.example.com", "only for 127.0.0.1"),
            ("http://127.0.0.2/", "only for 127.0.0.1"),
            ("ftp://updates.example.com/", "must start with https://"),
            ("updates.example.com", "must start with https://"),
            ("https://updates.example.com/?channel=beta", "query"),
            ("https://updates.example.com/#top", "fragment"),
            ("https://", "no host"),
            ("https://user:secret@updates.example.com/", "user name or password"),
            ("https://updates.example.com:99999/", "invalid host or port"),
            ("https://updates.example.com/a b", "white space"),
        ]:
            with self.subTest(url=url):
                self.assert_refused(f"error: --base-url {url}: ", saying, base_url=url)

    def test_keys_that_cannot_sign(self):
        p384 = ec.generate_private_key(ec.SECP384R1())
        rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        encrypted_p384 = _private_pem(p384, serialization.BestAvailableEncryption(b"secret"))
        for name, data, saying in [
            ("text.pem", b"print('no key')\n", "not an EC P-256 private key"),
            ("p384.pem", _private_pem(p384), "not an EC P-256 private key"),
            ("rsa.pem", _private_pem(rsa_key), "not an EC P-256 private key"),
            ("encrypted_p384.pem", encrypted_p384, "not an EC P-256 private key"),
        ]:
            with self.subTest(name):
                path = _key_file(self.work, name, data)
                with unittest.mock.patch.dict(os.environ, {"PASSPHRASE": "secret"}):
                    self.assert_refused(f"error: --key {path}: {saying}", key=path,
                                        extra=["--passphrase-env", "PASSPHRASE"])
        self.assert_refused(f"error: --key {self.public_key}: not an EC P-256 private key",
                            key=self.public_key)
        missing = os.path.join(self.work, "missing.pem")
        self.assert_refused(f"error: --key {missing}: cannot read", key=missing)

    def test_notes_that_are_no_utf8_text(self):
        latin1 = _key_file(self.work, "notes.txt", "Änderungen".encode("latin-1"))
        self.assert_refused(f"error: --notes {latin1}: not UTF-8 text", extra=["--notes", latin1])
        missing = os.path.join(self.work, "missing.txt")
        self.assert_refused(f"error: --notes {missing}: cannot be read",
                            extra=["--notes", missing])

    def test_release_folders_that_cannot_take_the_release(self):
        a_file = _key_file(self.work, "a_file", b"")
        published = os.path.join(self.work, "published")
        support.write_tree(published, {"app-2.0.0.zip": b"the release as uploaded"})
        reply_folder_is_a_file = os.path.join(self.work, "odd")
        support.write_tree(reply_folder_is_a_file, {"api/update": b""})
        reply_is_a_folder = os.path.join(self.work, "odd2")
        support.write_tree(reply_is_a_folder, {"api/update/check/": None})
        inside = os.path.join(self.payload, "release")
        for out, saying in [
            (a_file, f"error: --out {a_file}: exists and is not a folder"),
            (published, f"error: {published}/app-2.0.0.zip: already published"),
            (reply_folder_is_a_file, f"error: {reply_folder_is_a_file}/api/update: exists and "
                                     "is not a folder"),
            (reply_is_a_folder, f"error: {reply_is_a_folder}/api/update/check: exists and is "
                                "not a regular file"),
            (inside, f"error: --out {inside}: lies inside the payload folder"),
        ]:
            with self.subTest(out=out):
                self.assert_refused(saying, out=out)

    def test_a_missing_payload_folder(self):
        missing = os.path.join(self.work, "nowhere")
        self.assert_refused(f"error: {missing}: is not a folder", payload=missing)
