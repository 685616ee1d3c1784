"""Inputs that are no regular files: a pipe or device named as the key, the
notes or a file of the release is refused at once, never read until it ends.

Each command runs in its own process under a deadline, so that one that waits
on a pipe fails the test instead of hanging it."""

import os
import subprocess
import sys

from tests import support

DEADLINE = 30  # seconds; a refusal takes well under one

# Runs the command in a process of its own, first replacing the payload's
# pkg/worker.py with a pipe while the archive is packed (argv[1] the payload).
_SWAP_FOR_A_PIPE_WHILE_PACKING = """
import os, sys
sys.path.insert(0, sys.argv[1])
import damsul_publish, release_archive
write = release_archive.write_release_archive
def swap_then_write(members, out):
    worker = os.path.join(sys.argv[2], "pkg", "worker.py")
    os.remove(worker)
    os.mkfifo(worker)
    return write(members, out)
release_archive.write_release_archive = swap_then_write
sys.exit(damsul_publish.main(sys.argv[3:]))
"""


class SpecialInputTest(support.PublisherTestCase):

    def run_process(self, argv):
        return subprocess.run(argv, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=DEADLINE)

    def test_pipes_and_devices_are_refused_at_once(self):
        pipe = os.path.join(self.work, "pipe")
        os.mkfifo(pipe)
        self.publish_ok()
        released = self.out
        reply = os.path.join(released, "api", "update", "check")

        other_out = os.path.join(self.work, "other")

        def publish(key=self.private_key, *extra):
            return ["publish", self.payload, "--version", "2.0.1", "--base-url",
                    support.BASE_URL, "--key", key, "--out", other_out, *extra]

        def pipe_at(path):
            def make():
                os.replace(path, path + ".kept")
                os.mkfifo(path)
                return lambda: os.replace(path + ".kept", path)
            return make

        # (what, the command's arguments, what to make a pipe first, the refusal)
        for what, args, prepare, saying in [
            ("--key a pipe", publish(pipe), None,
             f"--key {pipe}: cannot read the key: not a regular file"),
            ("--key a device", publish("/dev/zero"), None,
             "--key /dev/zero: cannot read the key: not a regular file"),
            ("--notes a pipe", publish(self.private_key, "--notes", pipe), None,
             f"--notes {pipe}: cannot be read: not a regular file"),
            ("--notes a device", publish(self.private_key, "--notes", "/dev/zero"), None,
             "--notes /dev/zero: cannot be read: not a regular file"),
            ("refresh --key a pipe", ["refresh", released, "--key", pipe], None,
             f"--key {pipe}: cannot read the key: not a regular file"),
            ("verify --key a pipe", ["verify", released, "--key", pipe], None,
             f"--key {pipe}: cannot read the key: not a regular file"),
            ("the reply a pipe, verified", ["verify", released, "--key", self.public_key],
             pipe_at(reply), f"{reply}: cannot be read: not a regular file"),
            ("the reply's signature a pipe, verified",
             ["verify", released, "--key", self.public_key], pipe_at(reply + ".sig"),
             f"{reply}.sig: cannot be read: not a regular file"),
            ("the archive's signature a pipe, verified",
             ["verify", released, "--key", self.public_key],
             pipe_at(self.archive_path() + ".sig"),
             f"{self.archive_path()}.sig: cannot be read: not a regular file"),
            ("the reply a pipe, refreshed", ["refresh", released, "--key", self.private_key],
             pipe_at(reply), f"{reply}: exists and is not a regular file"),
            ("the archive's signature a pipe, refreshed",
             ["refresh", released, "--key", self.private_key],
             pipe_at(self.archive_path() + ".sig"),
             f"{self.archive_path()}.sig: cannot be read: not a regular file"),
        ]:
            with self.subTest(what):
                restore = prepare() if prepare else None
                result = self.run_process([support.COMMAND, *args])
                if restore:
                    restore()
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(f"error: {saying}", result.stderr)
                self.assertFalse(os.path.exists(other_out))

    def test_a_payload_file_that_becomes_a_pipe_while_packing(self):
        result = self.run_process([
            sys.executable, "-c", _SWAP_FOR_A_PIPE_WHILE_PACKING, support.PUBLISHER,
            self.payload, "publish", self.payload, "--version", support.VERSION, "--base-url",
            support.BASE_URL, "--key", self.private_key, "--out", self.out])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("pkg/worker.py is no longer a regular file", result.stderr)
        self.assertIn("nothing was published", result.stderr)
        self.assertEqual(support.snapshot(self.out), {"api": "folder", "api/update": "folder"})
