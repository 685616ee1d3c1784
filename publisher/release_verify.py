"""Checking a release folder before it is uploaded: the reply, its signature
and expiry, the archive it names, the archive's signature and its contents, as
a client would find them."""

import base64
import binascii
import dataclasses
import hashlib
import os
import stat
import zipfile
import zlib

import input_files
import payload_check
import release_keys
import release_names
import release_output
import release_publish
import release_reply


@dataclasses.dataclass(frozen=True)
class Verified:
    archive: str
    size: int
    sha256: str
    key_id: str
    expires: str


class _NothingMoreToCheck(Exception):
    """A failure that leaves the later checks without their object."""


def _read_reply(folder, failures):
    """The reply's bytes and object; the object's faults are added to `failures`."""
    path = release_publish.reply_path(folder)
    try:
        data = input_files.read_regular(path, limit=release_reply.MAX_BYTES)
        reply = release_reply.parse(data)
    except OSError as e:
        failures.append(f"{path}: cannot be read: {e.strerror}")
        raise _NothingMoreToCheck() from None
    except release_reply.ReplyError as e:
        failures.append(f"{path}: {e}")
        raise _NothingMoreToCheck() from None
    for key in release_reply.FIELDS:
        problem = release_reply.field_problem(reply, key)
        if problem:
            failures.append(f"{path}: {key}: {problem}")
    if not release_reply.field_problem(reply, "expires") and release_reply.has_expired(
            reply["expires"]):
        failures.append(f"{path}: expires: the reply expired at {reply['expires']} (it is now "
                        f"{release_reply.format_time(release_reply.utc_now())}); sign it again "
                        "with a new expiry: damsul_publish.py refresh")
    return data, reply


def _check_reply_signature(folder, data, public_key, failures):
    _check_signature(release_publish.reply_signature_path(folder), hashlib.sha256(data),
                     public_key, "the reply", failures)


def _archive_name(folder, reply, failures):
    """The archive's name, when the reply names one."""
    if any(release_reply.field_problem(reply, key) for key in ("version", "download_url")):
        raise _NothingMoreToCheck()  # no archive to look at
    archive_name = release_names.archive_name(reply["version"])
    if release_names.last_path_segment(reply["download_url"]) != archive_name:
        failures.append(f"{release_publish.reply_path(folder)}: download_url does not end with "
                        f"/{archive_name}")
        raise _NothingMoreToCheck()
    return archive_name


def _check_archive_file(archive, reply, failures):
    """The archive's digest, after comparing it and its size with the reply."""
    try:
        if not stat.S_ISREG(os.lstat(archive).st_mode):
            failures.append(f"{archive}: not a regular file")
            raise _NothingMoreToCheck()
        digest, size = release_publish.file_digest(archive)
    except OSError as e:
        failures.append(f"{archive}: cannot be read: {e.strerror}")
        raise _NothingMoreToCheck() from None
    if size != reply.get("size"):
        failures.append(f"{archive}: {size} bytes, but the reply says {reply.get('size')}")
    if digest.hexdigest() != reply.get("sha256"):
        failures.append(f"{archive}: its SHA-256 is {digest.hexdigest()}, but the reply says "
                        f"{payload_check.shown(str(reply.get('sha256')))}")
    return digest


def _check_signature(signature_file, digest, public_key, signed, failures):
    try:
        text = input_files.read_regular(signature_file, limit=4096)
    except OSError as e:
        failures.append(f"{signature_file}: cannot be read: {e.strerror}")
        return
    try:
        signature = base64.b64decode(text.removesuffix(b"\n"), validate=True)
    except (binascii.Error, ValueError):
        failures.append(f"{signature_file}: not one line of base64 text")
        return
    if not release_keys.signature_matches(public_key, digest.digest(), signature):
        failures.append(f"{signature_file}: the signature does not verify with key "
                        f"{release_keys.key_id(public_key)} over {signed}")


def _check_archive_contents(archive, failures):
    try:
        with zipfile.ZipFile(archive) as opened:
            bad = opened.testzip()
            names = opened.namelist()
    except (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError, OSError) as e:
        failures.append(f"{archive}: not a sound ZIP archive: {e}")
        return
    if bad is not None:
        failures.append(f"{archive}: member {payload_check.shown(bad)} fails its CRC check")
    if payload_check.ENTRY_SCRIPT not in names:
        failures.append(f"{archive}: holds no {payload_check.ENTRY_SCRIPT} at the top level")


def _left_over_problems(folder):
    """Temporary files of a cut-off publish, which must not be uploaded."""
    problems = []
    for where in (folder, os.path.dirname(release_publish.reply_path(folder))):
        try:
            names = sorted(os.listdir(where))
        except OSError:
            continue
        for name in names:
            if release_output.is_temporary_name(name):
                problems.append(f"{os.path.join(where, name)}: left over by a publish that "
                                "was cut short; remove it before uploading")
    return problems


def verify_release(folder, public_key):
    """Returns (Verified or None, failures as lines)."""
    failures = []
    try:
        data, reply = _read_reply(folder, failures)
        _check_reply_signature(folder, data, public_key, failures)
        archive = os.path.join(folder, _archive_name(folder, reply, failures))
        digest = _check_archive_file(archive, reply, failures)
        signature = os.path.join(folder, release_names.signature_name(reply["version"]))
        _check_signature(signature, digest, public_key, "the archive", failures)
        _check_archive_contents(archive, failures)
    except _NothingMoreToCheck:
        pass
    failures += _left_over_problems(folder)
    if failures:
        return None, failures
    return Verified(archive, reply["size"], reply["sha256"], release_keys.key_id(public_key),
                    reply["expires"]), []
