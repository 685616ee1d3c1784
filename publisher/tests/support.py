"""Fixtures shared by the publisher's tests: temporary folders, payload trees,
signing keys, and the command run in this process."""

import contextlib
import datetime
import io
import os
import shutil
import tempfile
import unittest
import unittest.mock
import zipfile

import damsul_publish
import key_passphrase
import release_keys
import release_reply

PUBLISHER = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMMAND = os.path.join(PUBLISHER, "damsul_publish.py")
VERSION = "2.0.0"
BASE_URL = "https://updates.example.com/"
# The clock of the tests that run the command in this process.
NOW = datetime.datetime(2026, 3, 1, 12, 0, 0, 750000, tzinfo=datetime.timezone.utc)

# A small payload with what a real one has: the entry script, the settings
# module at the release's version, a package, a non-ASCII name, an empty folder.
SAMPLE_PAYLOAD = {
    "main.py": "import config\nprint('app', config.CONFIG['version'])\n",
    "config.py": "CONFIG = {\n    'version': '2.0.0',\n}\n",
    "pkg/__init__.py": "",
    "pkg/worker.py": "def work():\n    return 42\n" * 50,
    "pkg/한글 노트.txt": "노트\n",
    "assets/empty/": None,
}


def write_tree(root, entries):
    """Lays out `entries` below `root`: path -> text or bytes; None (with a path
    ending in '/') makes an empty folder."""
    for path, content in entries.items():
        target = os.path.join(os.fsencode(root), os.fsencode(path))
        if content is None:
            os.makedirs(target, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(content.encode("utf-8") if isinstance(content, str) else content)


def small_release():
    """The bytes of a release archive of a one-file app, as an earlier release
    in the folder that a delta may start from."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w") as archive:
        archive.writestr("main.py", "print('an earlier release')\n")
    return data.getvalue()


def snapshot(folder):
    """Everything below `folder` (None when missing): relative path -> bytes, or
    "folder"; compared to see that a run wrote nothing."""
    if not os.path.lexists(folder):
        return None
    found = {}
    for where, folders, files in os.walk(folder):
        for name in folders:
            found[os.path.relpath(os.path.join(where, name), folder)] = "folder"
        for name in files:
            path = os.path.join(where, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def run_command(*argv, terminal=None):
    """Runs the command in this process: (exit status, standard output, standard
    error). Standard input is no terminal, unless `terminal` lists the lines
    typed on one when asked for a passphrase."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.ExitStack() as stack:
        stack.enter_context(unittest.mock.patch.object(
            key_passphrase, "stdin_is_terminal", return_value=terminal is not None))
        typed = list(terminal or [])

        def ask(prompt):
            if not typed:
                raise EOFError()  # as getpass does when the terminal's input ends
            return typed.pop(0)

        stack.enter_context(unittest.mock.patch.object(key_passphrase, "ask", ask))
        stack.enter_context(contextlib.redirect_stdout(out))
        stack.enter_context(contextlib.redirect_stderr(err))
        try:
            status = damsul_publish.main([str(a) for a in argv])
        except SystemExit as e:  # argparse's usage errors
            status = e.code
    return status, out.getvalue(), err.getvalue()


def write_key_pair(folder, name="release", passphrase=None):
    """A fresh P-256 key pair as PEM files, the private one for its owner only:
    (private path, public path, key)."""
    key = release_keys.generate_private_key()
    private_path = os.path.join(folder, name + ".pem")
    public_path = os.path.join(folder, name + ".pub.pem")
    release_keys.create_private_key_file(private_path,
                                         release_keys.private_key_pem(key, passphrase))
    release_keys.create_public_key_file(public_path, release_keys.public_key_pem(key.public_key()))
    return private_path, public_path, key


class PublisherTestCase(unittest.TestCase):
    """A temporary folder per test with the sample payload in it, and one key
    pair per test class."""

    @classmethod
    def setUpClass(cls):
        cls.key_folder = tempfile.mkdtemp(prefix="damsul_publish_keys_")
        cls.private_key, cls.public_key, cls.key = write_key_pair(cls.key_folder)
        cls.key_id = release_keys.key_id(cls.key.public_key())

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.key_folder, ignore_errors=True)

    def setUp(self):
        clock = unittest.mock.patch.object(release_reply, "utc_now", return_value=NOW)
        clock.start()
        self.addCleanup(clock.stop)
        self.work = tempfile.mkdtemp(prefix="damsul_publish_")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.payload = os.path.join(self.work, "payload")
        write_tree(self.payload, SAMPLE_PAYLOAD)
        self.out = os.path.join(self.work, "release")

    def publish(self, *extra, payload=None, out=None, version=VERSION, base_url=BASE_URL,
                key=None):
        return run_command("publish", payload or self.payload, "--version", version,
                           "--base-url", base_url, "--key", key or self.private_key,
                           "--out", out or self.out, *extra)

    def publish_ok(self, *extra, **options):
        status, out, err = self.publish(*extra, **options)
        self.assertEqual((status, err), (0, ""), out)
        return out

    def archive_path(self, out=None, version=VERSION):
        return os.path.join(out or self.out, f"app-{version}.zip")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()
