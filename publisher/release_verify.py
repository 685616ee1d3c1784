"""Checking a release folder before it is uploaded: each channel's reply, its
signature and expiry, the archive it names, the archive's signature and its
contents, and each delta the reply lists (its file, signature, and that it is
the delta the publisher makes from its base release to this one), as a client
would find them; then every other release in the folder alike, since a
channel may still send installs to it or a later one build on it: each
archive with its signature, contents and stated version, each delta with its
signature and contents.
The install files an archive carries are checked too (their names, the new
release key among them, and that the reply announces them).

Every signature must verify with one of the keys given: after a key rotation,
the releases up to the rotating one are signed with the key before it, the
later ones with the new key."""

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
import release_channels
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


@dataclasses.dataclass(frozen=True)
class Releases:
    """What the pass over every release found sound."""
    archives: int
    deltas: int


class _NothingMoreToCheck(Exception):
    """A failure that leaves the later checks without their object."""


def _read_reply(folder, channel, failures):
    """The reply's bytes and object; the object's faults are added to `failures`."""
    path = release_publish.reply_path(folder, channel)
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
    if (problem := release_reply.rollout_problem(reply)):
        failures.append(f"{path}: {problem}")
    if not release_reply.field_problem(reply, "expires") and release_reply.has_expired(
            reply["expires"]):
        failures.append(f"{path}: expires: the reply expired at {reply['expires']} (it is now "
                        f"{release_reply.format_time(release_reply.utc_now())}); sign it again "
                        "with a new expiry: damsul_publish.py refresh")
    return data, reply


def _check_reply_signature(folder, channel, data, public_keys, failures):
    _check_signature(release_publish.reply_signature_path(folder, channel), hashlib.sha256(data),
                     public_keys, "the reply", failures)


def _archive_name(folder, channel, reply, failures):
    """The archive's name, when the reply names one."""
    if any(release_reply.field_problem(reply, key) for key in ("version", "download_url")):
        raise _NothingMoreToCheck()  # no archive to look at
    archive_name = release_names.archive_name(reply["version"])
    if release_names.last_path_segment(reply["download_url"]) != archive_name:
        failures.append(f"{release_publish.reply_path(folder, channel)}: download_url does not "
                        "end with "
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


def _check_signature(signature_file, digest, public_keys, signed, failures):
    try:
        text = input_files.read_regular(signature_file, limit=4096)
    except OSError as e:
        failures.append(f"{signature_file}: cannot be read: {e.strerror}")
        return None
    try:
        signature = base64.b64decode(text.removesuffix(b"\n"), validate=True)
    except (binascii.Error, ValueError):
        failures.append(f"{signature_file}: not one line of base64 text")
        return None
    for key in public_keys:
        if release_keys.signature_matches(key, digest.digest(), signature):
            return key
    ids = ", ".join(release_keys.key_id(key) for key in public_keys)
    failures.append(f"{signature_file}: the signature does not verify with key {ids} over "
                    f"{signed}")
    return None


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


def _check_deltas(folder, channel, reply, archive, public_keys, failures, checked):
    """Each delta the reply lists, as _check_archive_file, _check_signature and
    _check_delta_contents check it; each goes into `checked`."""
    problems = release_reply.delta_entries_problems(reply)
    failures += [f"{release_publish.reply_path(folder, channel)}: {p}" for p in problems]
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
            failures.append(f"{release_publish.reply_path(folder, channel)}: the delta from "
                            f"{entry['from']} is not at /{name} beside the archive")
            continue
        path = os.path.join(folder, name)
        checked.add(name)
        try:
            digest = _check_archive_file(path, entry, failures)
        except _NothingMoreToCheck:
            continue
        _check_signature(path + ".sig", digest, public_keys, "the delta", failures)
        base_archive = os.path.join(folder, release_names.archive_name(entry["from"]))
        _check_delta_contents(path, entry["from"], base_archive, new, reply, failures)


def _check_install_files(folder, channel, archive, reply, failures):
    """The archive's install files, their names and the key among them, as
    the channel's reply announces them: (how many, the new release key or None)."""
    reply_path = release_publish.reply_path(folder, channel)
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


def _left_over_problems(folder, channels):
    """Temporary files of a cut-off publish, which must not be uploaded."""
    problems = []
    replies = [os.path.dirname(release_publish.reply_path(folder, c)) for c in channels]
    for where in [folder] + replies:
        try:
            names = sorted(os.listdir(where))
        except OSError:
            continue
        for name in names:
            if release_output.is_temporary_name(name):
                problems.append(f"{os.path.join(where, name)}: left over by a publish that "
                                "was cut short; remove it before uploading")
    return problems


def _verify_channel(folder, channel, public_keys, failures, checked):
    """The channel's reply and the release it names; the names of the files
    checked go into `checked`. Verified, or None."""
    try:
        data, reply = _read_reply(folder, channel, failures)
        _check_reply_signature(folder, channel, data, public_keys, failures)
        name = _archive_name(folder, channel, reply, failures)
        archive = os.path.join(folder, name)
        checked.add(name)
        digest = _check_archive_file(archive, reply, failures)
        signature = os.path.join(folder, release_names.signature_name(reply["version"]))
        signer = _check_signature(signature, digest, public_keys, "the archive", failures)
        _check_archive_contents(archive, failures)
        install_files, new_key = _check_install_files(folder, channel, archive, reply, failures)
        if new_key is not None and signer is not None and release_keys.same_key(new_key, signer):
            failures.append(f"{archive}: carries key {release_keys.key_id(new_key)}, the key it "
                            "is signed with, as the new release key; a release is signed with "
                            "the key before the one it carries")
        _check_deltas(folder, channel, reply, archive, public_keys, failures, checked)
    except _NothingMoreToCheck:
        return None
    return Verified(archive, reply.get("size"), reply.get("sha256"),
                    release_keys.key_id(signer) if signer is not None else "", reply.get("expires"),
                    install_files, new_key and release_keys.key_id(new_key))


def _file_digest(path, failures):
    """The digest and size of the regular file at `path`, or None (a failure)."""
    try:
        return release_publish.file_digest(path)
    except OSError as e:
        failures.append(f"{path}: cannot be read: {e.strerror}")
        return None


def _check_stated_version(archive, version, failures):
    """A client refuses an archive whose settings state another version."""
    try:
        with zipfile.ZipFile(archive) as opened:
            settings = opened.read(payload_check.SETTINGS_MODULE)
    except (KeyError, *release_delta.ARCHIVE_ERRORS, OSError):
        settings = b""
    stated = payload_check.stated_version(settings)
    if stated != version:
        failures.append(f"{archive}: its {payload_check.SETTINGS_MODULE} states version "
                        f"{payload_check.shown(str(stated))}, not {version}")


def _check_other_archive(folder, name, version, public_keys, failures):
    path = os.path.join(folder, name)
    found = _file_digest(path, failures)
    if found:
        _check_signature(path + ".sig", found[0], public_keys, "the archive", failures)
    _check_archive_contents(path, failures)
    _check_stated_version(path, version, failures)


def _check_other_delta(folder, name, from_version, version, public_keys, failures):
    path = os.path.join(folder, name)
    found = _file_digest(path, failures)
    if found:
        _check_signature(path + ".sig", found[0], public_keys, "the delta", failures)
    archive = os.path.join(folder, release_names.archive_name(version))
    described = _file_digest(archive, failures)
    try:
        new = release_delta.read_release_files(archive)
    except (OSError, *release_delta.ARCHIVE_ERRORS):
        return  # the archive's own check names it
    if described:
        _check_delta_contents(path, from_version, os.path.join(
            folder, release_names.archive_name(from_version)), new, {
                "version": version, "sha256": described[0].hexdigest(),
                "size": described[1]}, failures)


def _check_every_release(folder, public_keys, failures, checked):
    """Every archive and delta in the folder that no reply names, each as a
    client or a later delta would use it. Releases, or None."""
    try:
        names = sorted(os.listdir(folder))
    except OSError as e:
        failures.append(f"{folder}: cannot be listed: {e.strerror}")
        return None
    archives = deltas = 0
    for name in names:
        version = release_names.archive_version(name)
        versions = release_names.delta_versions(name)
        if version is not None:
            archives += 1
            if name not in checked:
                _check_other_archive(folder, name, version, public_keys, failures)
        elif versions is not None:
            deltas += 1
            if name not in checked:
                _check_other_delta(folder, name, *versions, public_keys, failures)
    return Releases(archives, deltas)


def verify_release(folder, public_keys):
    """Returns ([(channel, Verified)], Releases or None, failures as lines). A
    folder without any reply fails on the stable one's."""
    failures, checked, verified = [], set(), []
    channels = release_channels.channels(folder) or [release_names.STABLE_CHANNEL]
    for channel in channels:
        found = _verify_channel(folder, channel, public_keys, failures, checked)
        if found:
            verified.append((channel, found))
    releases = _check_every_release(folder, public_keys, failures, checked)
    failures += _left_over_problems(folder, channels)
    if failures:
        return [], None, failures
    return verified, releases, []
