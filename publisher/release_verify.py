"""Checking a release folder before it is uploaded: the reply, its signature
and expiry, the archive it names, the archive's signature and its contents,
each delta the reply lists (its file, signature, and that it is the delta
the publisher makes from its base release to this one), and the install files
the archive carries (their names, the new release key among them, and that the
reply announces them), as a client would find them.

Every signature is checked with the one key given: the key that signed this
release. A release that carries a new release key is signed with the key
before it; the releases after it, with the new one."""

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
import release_delta
import release_install
import release_key_rotation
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
    install_files: int = 0
    new_key_id: str = None  # the key id of the new release key the archive carries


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


def _check_delta_contents(delta_path, from_version, base_archive, new, reply, failures):
    """The delta holds the manifest the publisher makes from the base release
    to the new one, and each content it ships under the content's digest."""
    try:
        base = release_delta.Base(from_version, release_delta.read_release_files(base_archive))
    except (OSError, *release_delta.ARCHIVE_ERRORS) as e:
        failures.append(f"{delta_path}: its base release {base_archive} cannot be read ({e})")
        return
    expected, shipped = release_delta.manifest(new, base, reply["version"], reply["sha256"],
                                               reply["size"])
    expected_members = {release_delta.MANIFEST_NAME: None}
    expected_members.update({release_delta.content_member(sha256): sha256 for sha256, _ in shipped})
    try:
        with zipfile.ZipFile(delta_path) as delta:
            names = delta.namelist()
            if sorted(names) != sorted(expected_members):
                failures.append(f"{delta_path}: does not hold exactly the manifest and the "
                                "contents its base lacks")
                return
            if delta.read(release_delta.MANIFEST_NAME) != expected:
                failures.append(f"{delta_path}: its manifest is not the one made from "
                                f"{base_archive} to {reply['version']}")
            for name, sha256 in expected_members.items():
                if sha256 and release_delta.member_sha256(delta, name) != sha256:
                    failures.append(f"{delta_path}: member {name} holds other bytes")
    except release_delta.ARCHIVE_ERRORS + (OSError,) as e:
        failures.append(f"{delta_path}: not a sound ZIP archive: {e}")


def _check_deltas(folder, reply, archive, public_key, failures):
    """Each delta the reply lists, as _check_archive_file, _check_signature and
    _check_delta_contents check it."""
    problems = release_reply.delta_entries_problems(reply)
    failures += [f"{release_publish.reply_path(folder)}: {p}" for p in problems]
    if problems or "deltas" not in reply:
        return
    try:
        new = release_delta.read_release_files(archive)
    except (OSError, *release_delta.ARCHIVE_ERRORS):
        return  # the archive's own check names it
    version = reply["version"]
    for entry in reply["deltas"]:
        name = release_names.delta_name(entry["from"], version)
        if entry["url"] != release_names.delta_url(
                reply["download_url"][:-len(release_names.archive_name(version))],
                entry["from"], version):
            failures.append(f"{release_publish.reply_path(folder)}: the delta from "
                            f"{entry['from']} is not at /{name} beside the archive")
            continue
        path = os.path.join(folder, name)
        try:
            digest = _check_archive_file(path, entry, failures)
        except _NothingMoreToCheck:
            continue
        _check_signature(path + ".sig", digest, public_key, "the delta", failures)
        base_archive = os.path.join(folder, release_names.archive_name(entry["from"]))
        _check_delta_contents(path, entry["from"], base_archive, new, reply, failures)


def _check_install_files(folder, archive, reply, failures):
    """The archive's install files, their names and the key among them, as
    the reply announces them: (how many, the new release key or None)."""
    reply_path = release_publish.reply_path(folder)
    problem = release_reply.install_files_problem(reply)
    if problem:
        failures.append(f"{reply_path}: {problem}")
    try:
        with zipfile.ZipFile(archive) as opened:
            names = opened.namelist()
            key_data = None
            if release_install.KEY_MEMBER in names:
                with opened.open(release_install.KEY_MEMBER) as member:
                    key_data = member.read(release_keys.KEY_FILE_LIMIT + 1)
    except (*release_delta.ARCHIVE_ERRORS, OSError):
        return 0, None  # the archive's own check names it
    failures += [f"{archive}: {p}" for p in release_install.archive_problems(names)]
    carried = [name for name in names if release_install.is_install_member(name)]
    announced = reply.get(release_reply.INSTALL_FILES) is True
    if carried and not announced:
        failures.append(f"{reply_path}: does not say \"{release_reply.INSTALL_FILES}\": true, "
                        f"but {archive} carries install files")
    if announced and not carried:
        failures.append(f"{reply_path}: says \"{release_reply.INSTALL_FILES}\": true, but "
                        f"{archive} carries no install files")
    if carried and "deltas" in reply:
        failures.append(f"{reply_path}: lists deltas, but a release that carries install files "
                        "has none")
    new_key = None
    if key_data is not None:
        new_key, problems = release_key_rotation.carried_key(
            key_data, f"{archive}: member {release_install.KEY_MEMBER}")
        failures += problems
    return len(carried), new_key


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
        install_files, new_key = _check_install_files(folder, archive, reply, failures)
        if new_key is not None and release_keys.same_key(new_key, public_key):
            failures.append(f"{archive}: carries key {release_keys.key_id(new_key)}, the key "
                            "given, as the new release key; a release is signed with the key "
                            "before the one it carries: verify it with that key")
        _check_deltas(folder, reply, archive, public_key, failures)
    except _NothingMoreToCheck:
        pass
    failures += _left_over_problems(folder)
    if failures:
        return None, failures
    return Verified(archive, reply["size"], reply["sha256"], release_keys.key_id(public_key),
                    reply["expires"], install_files,
                    new_key and release_keys.key_id(new_key)), []
