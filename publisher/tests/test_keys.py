"""The signing key pair and signatures, checked against the openssl command line."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from tests import support


def _openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
class KeygenTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="damsul_keys_")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.private = os.path.join(self.work, "release.pem")
        self.public = os.path.join(self.work, "release.pub.pem")

    def keygen(self, private=None, public=None):
        return support.run_command("keygen", "--private-key", private or self.private,
                                   "--public-key", public or self.public)

    def test_private_key_is_for_its_owner_only_whatever_the_umask(self):
        old_umask = os.umask(0)
        try:
            status, out, err = self.keygen()
        finally:
            os.umask(old_umask)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(os.stat(self.private).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(self.public).st_mode & 0o777, 0o666)

    def test_key_files_are_what_openssl_reads_and_writes(self):
        status, out, _ = self.keygen()
        self.assertEqual(status, 0)
        self.assertTrue(self.read(self.private).startswith(b"-----BEGIN PRIVATE KEY-----\n"))
        self.assertIn(b"NIST CURVE: P-256", _openssl("pkey", "-in", self.private, "-text_pub"))
        # openssl's public half of the private key, uncompressed: the same file.
        self.assertEqual(_openssl("ec", "-in", self.private, "-pubout"), self.read(self.public))
        der = _openssl("pkey", "-pubin", "-in", self.public, "-outform", "DER")
        key_id = re.search(r"^key id: ([0-9a-f]+)$", out, re.M).group(1)
        self.assertEqual(key_id, hashlib.sha256(der).hexdigest()[:16])

    def test_existing_files_are_never_overwritten(self):
        for existing in [["private"], ["public"], ["private", "public"]]:
            with self.subTest(existing=existing):
                for name in existing:
                    with open(getattr(self, name), "w") as f:
                        f.write("earlier " + name)
                status, _, err = self.keygen()
                self.assertEqual(status, 1)
                for name in existing:
                    self.assertIn(f"error: {getattr(self, name)}: already exists", err)
                    self.assertEqual(self.read(getattr(self, name)), b"earlier " + name.encode())
                self.assertEqual(sorted(os.listdir(self.work)),
                                 sorted(os.path.basename(getattr(self, n)) for n in existing))
                for name in existing:
                    os.remove(getattr(self, name))

    def test_one_file_for_both_halves_is_refused(self):
        status, _, err = self.keygen(public=self.private)
        self.assertEqual(status, 1)
        self.assertIn("need two files", err)
        self.assertEqual(os.listdir(self.work), [])

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
class SignatureInteroperabilityTest(support.PublisherTestCase):

    def test_openssl_verifies_the_published_signature(self):
        self.publish_ok()
        archive = self.archive_path()
        text = self.read(archive + ".sig")
        self.assertRegex(text, rb"\A[A-Za-z0-9+/]+=*\n\Z")  # one line of base64
        signature = os.path.join(self.work, "signature.der")
        with open(signature, "wb") as f:
            f.write(base64.b64decode(text))
        result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.public_key,
                                 "-signature", signature, archive],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, "Verified OK\n"))

    def test_a_signature_made_by_openssl_passes_verify(self):
        self.publish_ok()
        archive = self.archive_path()
        der = _openssl("dgst", "-sha256", "-sign", self.private_key, archive)
        with open(archive + ".sig", "wb") as f:
            f.write(base64.b64encode(der) + b"\n")
        status, out, err = support.run_command("verify", self.out, "--key", self.public_key)
        self.assertEqual((status, err), (0, ""))
        self.assertIn(self.key_id, out)
