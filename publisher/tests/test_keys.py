"""The signing key pair and signatures, checked against the openssl command line."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import unittest.mock

import release_keys
import release_publish
from tests import support


def _openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True).stdout


PASSPHRASE_VARIABLE = "DAMSUL_TEST_PASSPHRASE"


@unittest.skipUnless(shutil.which("openssl"), "needs the openssl command")
class KeygenTest(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="damsul_keys_")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.private = os.path.join(self.work, "release.pem")
        self.public = os.path.join(self.work, "release.pub.pem")
        environment = unittest.mock.patch.dict(os.environ,
                                               {PASSPHRASE_VARIABLE: "시험 passphrase"})
        environment.start()
        self.addCleanup(environment.stop)

    def keygen(self, private=None, public=None):
        return support.run_command("keygen", "--private-key", private or self.private,
                                   "--public-key", public or self.public,
                                   "--passphrase-env", PASSPHRASE_VARIABLE)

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
        self.assertTrue(self.read(self.private).startswith(
            b"-----BEGIN ENCRYPTED PRIVATE KEY-----\n"))
        passphrase = ["-passin", "env:" + PASSPHRASE_VARIABLE]
        self.assertIn(b"NIST CURVE: P-256",
                      _openssl("pkey", "-in", self.private, *passphrase, "-text_pub"))
        with self.assertRaises(subprocess.CalledProcessError):
            _openssl("pkey", "-in", self.private, "-passin", "pass:wrong", "-noout")
        # openssl's public half of the private key, uncompressed: the same file.
        self.assertEqual(_openssl("ec", "-in", self.private, *passphrase, "-pubout"),
                         self.read(self.public))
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

    def signed_files(self):
        """(signed file, its signature file): the archive's, then the reply's."""
        archive = self.archive_path()
        return [(archive, archive + ".sig"),
                (release_publish.reply_path(self.out),
                 release_publish.reply_signature_path(self.out))]

    def test_openssl_verifies_the_published_signatures(self):
        self.publish_ok()
        for signed, signature_file in self.signed_files():
            with self.subTest(signed):
                text = self.read(signature_file)
                self.assertRegex(text, rb"\A[A-Za-z0-9+/]+=*\n\Z")  # one line of base64
                signature = os.path.join(self.work, "signature.der")
                with open(signature, "wb") as f:
                    f.write(base64.b64decode(text))
                result = subprocess.run(["openssl", "dgst", "-sha256", "-verify", self.public_key,
                                         "-signature", signature, signed],
                                        capture_output=True, text=True)
                self.assertEqual((result.returncode, result.stdout), (0, "Verified OK\n"))

    def test_signatures_made_by_openssl_pass_verify(self):
        self.publish_ok()
        for signed, signature_file in self.signed_files():
            with self.subTest(signed):
                der = _openssl("dgst", "-sha256", "-sign", self.private_key, signed)
                with open(signature_file, "wb") as f:
                    f.write(base64.b64encode(der) + b"\n")
                status, out, err = support.run_command("verify", self.out, "--key",
                                                       self.public_key)
                self.assertEqual((status, err), (0, ""))
                self.assertIn(self.key_id, out)


class NewKeyPassphraseTest(unittest.TestCase):
    """Where keygen takes the passphrase from, and what it does without one."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="damsul_keys_")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.private = os.path.join(self.work, "release.pem")
        self.public = os.path.join(self.work, "release.pub.pem")

    def keygen(self, options, environment, terminal):
        with unittest.mock.patch.dict(os.environ, environment):
            os.environ.pop("UNSET_PASSPHRASE", None)
            return support.run_command("keygen", "--private-key", self.private, "--public-key",
                                       self.public, *options, terminal=terminal)

    def test_passphrase_sources(self):
        no_terminal = None
        # (options, environment, lines typed, the passphrase the key opens with:
        #  None for an unencrypted key; what standard error says)
        for options, environment, terminal, passphrase, saying in [
            (["--passphrase-env", "PASSPHRASE"], {"PASSPHRASE": "비밀 1"}, no_terminal,
             "비밀 1".encode(), ""),
            (["--passphrase-env", "PASSPHRASE"], {"PASSPHRASE": "from the variable"},
             ["typed", "typed"], b"from the variable", ""),
            ([], {"PASSPHRASE": "not asked for"}, ["typed 비밀", "typed 비밀"],
             "typed 비밀".encode(), ""),
            (["--no-passphrase"], {}, no_terminal, None,
             "warning: {private}: written without a passphrase"),
            (["--no-passphrase"], {}, ["never", "asked"], None, "warning: "),
        ]:
            with self.subTest(options=options, terminal=terminal):
                status, out, err = self.keygen(options, environment, terminal)
                self.assertEqual(status, 0, err)
                self.assertTrue(err.startswith(saying.format(private=self.private)), err)
                self.assertEqual(bool(saying), bool(err), err)
                key_file = release_keys.read_private_key_file(self.private)
                self.assertEqual(key_file.encrypted, passphrase is not None)
                if passphrase is not None:
                    self.assertIn("encrypted with the passphrase", out)
                    key = release_keys.unlock(key_file, passphrase)
                    with self.assertRaises(release_keys.KeyFileError):
                        release_keys.unlock(key_file, passphrase + b"x")
                else:
                    key = key_file.key
                self.assertEqual(release_keys.public_key_pem(key.public_key()),
                                 self.read(self.public))
                os.remove(self.private)
                os.remove(self.public)

    def test_refusals_make_no_key(self):
        for options, environment, terminal, sayings in [
            ([], {}, None, ["no terminal", "--passphrase-env NAME", "--no-passphrase"]),
            (["--passphrase-env", "UNSET_PASSPHRASE"], {}, ["typed", "typed"],
             ["--passphrase-env UNSET_PASSPHRASE: the environment variable is not set"]),
            (["--passphrase-env", "EMPTY"], {"EMPTY": ""}, None,
             ["--passphrase-env EMPTY: the environment variable is empty"]),
            ([], {}, ["one", "another"], ["the two passphrases differ"]),
            ([], {}, ["", ""], ["the passphrase is empty", "--no-passphrase"]),
            ([], {}, [], ["no passphrase was typed"]),  # the terminal's input ended
        ]:
            with self.subTest(options=options, terminal=terminal):
                status, out, err = self.keygen(options, environment, terminal)
                self.assertEqual((status, out), (1, ""))
                for saying in sayings:
                    self.assertIn(saying, err)
                self.assertIn("no key was made", err)
                self.assertEqual(os.listdir(self.work), [])

    def test_no_passphrase_and_a_passphrase_variable_together_are_wrong_usage(self):
        status, _, err = self.keygen(["--no-passphrase", "--passphrase-env", "X"], {}, None)
        self.assertEqual(status, 2)
        self.assertIn("not allowed with argument", err)
        self.assertEqual(os.listdir(self.work), [])

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class EncryptedKeySigningTest(support.PublisherTestCase):
    """publish and refresh with an encrypted key: its passphrase from the named
    variable or typed, and a clear refusal without the right one."""

    PASSPHRASE = "correct horse 말"

    def setUp(self):
        super().setUp()
        keys = os.path.join(self.work, "keys")
        os.mkdir(keys)
        self.encrypted_key, _, _ = support.write_key_pair(keys,
                                                          passphrase=self.PASSPHRASE.encode())

    def run_signing(self, command, options, environment, terminal):
        args = ([command, self.out] if command == "refresh" else
                ["publish", self.payload, "--version", support.VERSION, "--base-url",
                 support.BASE_URL, "--out", self.out])
        with unittest.mock.patch.dict(os.environ, environment):
            os.environ.pop("UNSET_PASSPHRASE", None)
            return support.run_command(*args, "--key", self.encrypted_key, *options,
                                       terminal=terminal)

    def test_passphrase_from_the_variable_or_the_terminal(self):
        right, wrong = self.PASSPHRASE, "correct horse"
        for command in ("publish", "refresh"):
            for options, environment, terminal, saying in [
                (["--passphrase-env", "P"], {"P": right}, None, None),
                ([], {"P": wrong}, [right], None),
                (["--passphrase-env", "P"], {"P": wrong}, None, "wrong passphrase"),
                ([], {}, [wrong], "wrong passphrase"),
                ([], {}, None, "encrypted and there is no terminal to ask for its passphrase "
                               "on; pass --passphrase-env NAME"),
                (["--passphrase-env", "UNSET_PASSPHRASE"], {}, [right],
                 "--passphrase-env UNSET_PASSPHRASE: the environment variable is not set"),
            ]:
                with self.subTest(command, options=options, terminal=terminal):
                    shutil.rmtree(self.out, ignore_errors=True)
                    if command == "refresh":
                        self.run_signing("publish", ["--passphrase-env", "P"], {"P": right}, None)
                    before = support.snapshot(self.out)
                    status, _, err = self.run_signing(command, options, environment, terminal)
                    if saying is None:
                        self.assertEqual((status, err), (0, ""))
                        self.assertNotEqual(support.snapshot(self.out), before)
                        continue
                    self.assertEqual(status, 1)
                    self.assertIn(saying, err)
                    self.assertEqual(support.snapshot(self.out), before)


class ReadableKeyTest(support.PublisherTestCase):
    """A private key file that others can read is refused, or only warned about
    with --allow-readable-key."""

    def test_modes(self):
        for command in ("publish", "refresh"):
            for mode, allow, refused in [
                (0o600, False, False), (0o400, False, False),
                (0o640, False, True), (0o604, False, True), (0o644, False, True),
                (0o644, True, False), (0o640, True, False),
            ]:
                with self.subTest(command, mode=oct(mode), allow=allow):
                    shutil.rmtree(self.out, ignore_errors=True)
                    os.chmod(self.private_key, 0o600)
                    if command == "refresh":
                        self.publish_ok()
                    os.chmod(self.private_key, mode)
                    before = support.snapshot(self.out)
                    extra = ["--allow-readable-key"] if allow else []
                    if command == "publish":
                        status, _, err = self.publish(*extra)
                    else:
                        status, _, err = support.run_command(
                            "refresh", self.out, "--key", self.private_key, *extra)
                    readable = f"--key {self.private_key}: others can read the private key " \
                               f"(mode {mode:04o})"
                    if refused:
                        self.assertEqual(status, 1)
                        self.assertIn(f"error: {readable}", err)
                        self.assertIn("--allow-readable-key", err)
                        self.assertEqual(support.snapshot(self.out), before)
                    elif mode & 0o044:
                        self.assertEqual(status, 0, err)
                        self.assertTrue(err.startswith(f"warning: {readable}"), err)
                    else:
                        self.assertEqual((status, err), (0, ""))
