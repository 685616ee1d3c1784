"""Checking a release folder before it is uploaded: the reply, the archive it
names, the archive's signature and its contents, as a client would find them."""

import base64
import binascii
import dataclasses
import json
import os
import re
import stat
import zipfile
import zlib

import payload_check
import release_keys
import release_names
import release_publish

_SHA256_HEX = re.compile(r"[0-9a-f]{64}\Z")


@dataclasses.dataclass(frozen=True)
class Verified:
    archive: str
    size: int
    sha256: str
    key_id: str


class _NothingMoreToCheck(Exception):
    """A failure that leaves the later checks without their object."""


def _reply_key_problem(reply, key):
    """Why the reply's entry `key` is not of the published kind, or None."""
    if key not in reply:
        return "is missing"
    value = reply[key]
    if key == "update_available":
        return None if value is True else "must be true"
    if key == "size":
        ok = isinstance(value, int) and not isinstance(value, bool) and value >= 0
        return None if ok else "must be a whole number of bytes"
    if not isinstance(value, str):
        return "must be text"
    if key == "version":
        return release_names.version_problem(value)
    if key == "download_url":
        return release_names.base_url_problem(value)
    if key == "sha256" and not _SHA256_HEX.match(value):
        return "must be 64 lower-case hex digits"
    return None


def _read_reply(folder, failures):
    path = release_publish.reply_path(folder)
    try:
        with open(path, "rb") as f:
            reply = json.loads(f.read().decode("utf-8"))
    except OSError as e:
        failures.append(f"{path}: cannot be read: {e.strerror}")
        raise _NothingMoreToCheck() from None
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        failures.append(f"{path}: not JSON in UTF-8: {e}")
        raise _NothingMoreToCheck() from None
    if not isinstance(reply, dict):
        failures.append(f"{path}: not a JSON object")
        raise _NothingMoreToCheck()
    keys = ("update_available", "version", "download_url", "release_notes", "sha256", "size")
    for key in keys:
        problem = _reply_key_problem(reply, key)
        if problem:
            failures.append(f"{path}: {key}: {problem}")
    if any(_reply_key_problem(reply, key) for key in ("version", "download_url")):
        raise _NothingMoreToCheck()  # no archive to look at
    archive_name = release_names.archive_name(reply["version"])
    if release_names.last_path_segment(reply["download_url"]) != archive_name:
        failures.append(f"{path}: download_url does not end with /{archive_name}")
        raise _NothingMoreToCheck()
    return reply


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


def _check_signature(signature_file, digest, public_key, failures):
    try:
        with open(signature_file, "rb") as f:
            text = f.read()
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
                        f"{release_keys.key_id(public_key)} over the archive")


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
            if release_publish.is_temporary_name(name):
                problems.append(f"{os.path.join(where, name)}: left over by a publish that "
                                "was cut short; remove it before uploading")
    return problems


def verify_release(folder, public_key):
    """Returns (Verified or None, failures as lines)."""
    failures = []
    try:
        reply = _read_reply(folder, failures)
        archive = os.path.join(folder, release_names.archive_name(reply["version"]))
        digest = _check_archive_file(archive, reply, failures)
        signature = os.path.join(folder, release_names.signature_name(reply["version"]))
        _check_signature(signature, digest, public_key, failures)
        _check_archive_contents(archive, failures)
    except _NothingMoreToCheck:
        pass
    failures += _left_over_problems(folder)
    if failures:
        return None, failures
    return Verified(archive, reply["size"], reply["sha256"],
                    release_keys.key_id(public_key)), []
