"""The release signing key: ECDSA over NIST P-256 with SHA-256.

Keys are PEM files as the openssl command line writes them: the private key as
PKCS#8, encrypted with a passphrase (the best encryption the library offers,
which openssl reads with -passin) or, when asked for, unencrypted; the public
key as a SubjectPublicKeyInfo with the point uncompressed. A signature is DER,
over the SHA-256 digest of the signed file, so `openssl dgst -sha256 -sign`
and `-verify` interoperate with it.
"""

import dataclasses
import hashlib
import os
import stat

from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, utils

import input_files

# The digest is computed while the archive is read, so the key signs it as is.
_SIGNATURE_ALGORITHM = ec.ECDSA(utils.Prehashed(hashes.SHA256()))
# A PEM key is a few hundred bytes; nothing larger is read.
KEY_FILE_LIMIT = 64 * 1024
# Read permission for the file's group or for everyone.
_READABLE_BY_OTHERS = stat.S_IRGRP | stat.S_IROTH


class KeyFileError(Exception):
    """A key file that cannot be used; the message names the file."""


def generate_private_key():
    return ec.generate_private_key(ec.SECP256R1())


def private_key_pem(private_key, passphrase=None):
    """PKCS#8 PEM, encrypted with `passphrase` (bytes) unless it is None."""
    encryption = (serialization.NoEncryption() if passphrase is None
                  else serialization.BestAvailableEncryption(passphrase))
    return private_key.private_bytes(serialization.Encoding.PEM,
                                     serialization.PrivateFormat.PKCS8, encryption)


def public_key_pem(public_key):
    return public_key.public_bytes(serialization.Encoding.PEM,
                                   serialization.PublicFormat.SubjectPublicKeyInfo)


def key_id(public_key):
    """The first 16 hex digits of SHA-256 over the DER SubjectPublicKeyInfo."""
    der = public_key.public_bytes(serialization.Encoding.DER,
                                  serialization.PublicFormat.SubjectPublicKeyInfo)
    return hashlib.sha256(der).hexdigest()[:16]


def _read_key_file(path):
    try:
        return input_files.read_regular_with_mode(path, KEY_FILE_LIMIT)
    except OSError as e:
        raise KeyFileError(f"{path}: cannot read the key: {e.strerror}") from None


def _require_p256(key, path, kind):
    if not isinstance(key, kind) or key.curve.name != "secp256r1":
        raise KeyFileError(f"{path}: not an EC P-256 {_kind_name(kind)}")
    return key


def _kind_name(kind):
    return "private key" if kind is ec.EllipticCurvePrivateKey else "public key"


@dataclasses.dataclass(frozen=True)
class PrivateKeyFile:
    """A private key file as read, before any passphrase: `key` is the key of an
    unencrypted file, None for an encrypted one (see unlock)."""
    path: str
    data: bytes
    mode: int
    key: object

    @property
    def encrypted(self):
        return self.key is None

    @property
    def readable_by_others(self):
        return bool(self.mode & _READABLE_BY_OTHERS)


def read_private_key_file(path):
    """The PEM private key file at `path`; KeyFileError when it is none."""
    data, mode = _read_key_file(path)
    try:
        key = serialization.load_pem_private_key(data, password=None)
    except TypeError:
        # The library's way of saying the PEM is encrypted.
        return PrivateKeyFile(path, data, mode, None)
    except (ValueError, UnsupportedAlgorithm):
        raise KeyFileError(f"{path}: not an EC P-256 private key (no PEM private key "
                           "could be read)") from None
    return PrivateKeyFile(path, data, mode, _require_p256(key, path, ec.EllipticCurvePrivateKey))


def unlock(key_file, passphrase):
    """The EC P-256 private key of an encrypted key file, decrypted with
    `passphrase` (bytes); KeyFileError for a wrong passphrase."""
    if not key_file.encrypted:
        return key_file.key
    try:
        key = serialization.load_pem_private_key(key_file.data, password=passphrase)
    except (ValueError, UnsupportedAlgorithm):
        raise KeyFileError(f"{key_file.path}: wrong passphrase (or a damaged key file): the "
                           "private key could not be decrypted") from None
    return _require_p256(key, key_file.path, ec.EllipticCurvePrivateKey)


def load_public_key(path):
    """The EC P-256 public key of a PEM "PUBLIC KEY" file; KeyFileError otherwise."""
    return read_public_key_file(path)[1]


def read_public_key_file(path):
    """(The file's bytes, its EC P-256 public key) of a PEM "PUBLIC KEY" file;
    KeyFileError otherwise."""
    data, _ = _read_key_file(path)
    return data, public_key_from_pem(data, path)


def public_key_from_pem(data, name):
    """The EC P-256 public key of PEM "PUBLIC KEY" bytes; KeyFileError naming
    `name` otherwise."""
    try:
        key = serialization.load_pem_public_key(data)
    except (ValueError, UnsupportedAlgorithm):
        raise KeyFileError(f"{name}: not an EC P-256 public key (no PEM public key "
                           "could be read)") from None
    return _require_p256(key, name, ec.EllipticCurvePublicKey)


def uncompressed_public_key_pem(public_key):
    """The PEM that keygen writes for this key: the point uncompressed, in
    whatever form the key was read (a key read with its point compressed would
    otherwise be written back compressed)."""
    point = public_key.public_bytes(serialization.Encoding.X962,
                                    serialization.PublicFormat.UncompressedPoint)
    return public_key_pem(ec.EllipticCurvePublicKey.from_encoded_point(public_key.curve, point))


def same_key(public_key, other_public_key):
    return uncompressed_public_key_pem(public_key) == uncompressed_public_key_pem(other_public_key)


def sign_digest(private_key, sha256_digest):
    """The DER ECDSA signature of a file whose SHA-256 digest is given."""
    return private_key.sign(sha256_digest, _SIGNATURE_ALGORITHM)


def signature_matches(public_key, sha256_digest, signature):
    try:
        public_key.verify(signature, sha256_digest, _SIGNATURE_ALGORITHM)
    except InvalidSignature:
        return False
    return True


def create_private_key_file(path, pem):
    """Writes the private key to a new file that only its owner can ever read.

    The file is created with mode 0600 in the same call that makes it, and never
    over an existing file or link (FileExistsError).
    """
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
    fd = os.open(path, flags, 0o600)
    try:
        if hasattr(os, "fchmod"):
            os.fchmod(fd, 0o600)  # a umask can only take bits away; this makes it exact
        with os.fdopen(fd, "wb", closefd=False) as f:
            f.write(pem)
            f.flush()
            os.fsync(f.fileno())
    finally:
        os.close(fd)


def create_public_key_file(path, pem):
    """Writes the public key to a new file (FileExistsError when one is there)."""
    with open(path, "xb") as f:
        f.write(pem)
