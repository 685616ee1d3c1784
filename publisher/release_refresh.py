"""Refreshing a release folder's check reply: the same reply with a new expiry,
signed again, and nothing else written. The same signing again serves every
change of a channel's reply (release_channels.py): a share, a halt, a release
promoted from another channel.

The key signs again only a reply that describes a release it signed: the
archive the reply names, and each delta it lists, must be in the folder, of the
reply's size and SHA-256, with a signature that verifies with the key's public
half. So a reply changed
by anyone since it was published, or an archive swapped under it, is refused
rather than vouched for. A reply from before expiries (no `expires`, no
`check.sig`) gets both.
"""

import base64
import binascii
import contextlib
import dataclasses
import os

import input_files
import payload_check
import release_keys
import release_names
import release_output
import release_publish
import release_reply


@dataclasses.dataclass(frozen=True)
class Request:
    folder: str
    key: str
    expires_in_days: int = release_reply.DEFAULT_EXPIRY_DAYS
    passphrase_env: str = None
    allow_readable_key: bool = False
    warn: object = release_publish._no_warning
    channel: str = release_names.STABLE_CHANNEL


@dataclasses.dataclass(frozen=True)
class Refreshed:
    reply: str
    version: str
    expires: str
    key_id: str


def read_reply(folder, channel, problems):
    """The channel's reply's bytes and object, when it is one to sign again;
    (None, None) when it is none."""
    path = release_publish.reply_path(folder, channel)
    try:
        data = input_files.read_regular(path, follow_links=False, limit=release_reply.MAX_BYTES)
        reply = release_reply.parse(data)
    except OSError as e:
        problems.append(f"{path}: cannot be read: {e.strerror}")
        return None, None
    except release_reply.ReplyError as e:
        problems.append(f"{path}: {e}")
        return None, None
    fields = [key for key in release_reply.FIELDS if key != "expires"]
    problems += [f"{path}: {problem}" for problem in release_reply.problems(reply, fields)]
    return data, reply


def _signed_file_problems(path, signature_file, entry, key, what):
    """Why the file at `path` is not the one `entry` (its sha256 and size)
    describes, signed with `key` in `signature_file`."""
    try:
        digest, size = release_publish.file_digest(path)
        text = input_files.read_regular(signature_file, follow_links=False, limit=4096)
    except OSError as e:
        return [f"{e.filename}: cannot be read: {e.strerror}"]
    if (digest.hexdigest(), size) != (entry["sha256"], entry["size"]):
        return [f"{path}: is not the {what} the reply describes (SHA-256 "
                f"{digest.hexdigest()}, {size} bytes)"]
    try:
        signature = base64.b64decode(text.removesuffix(b"\n"), validate=True)
    except (binascii.Error, ValueError):
        signature = b""
    if not release_keys.signature_matches(key.public_key(), digest.digest(), signature):
        return [f"{signature_file}: does not verify with key "
                f"{release_keys.key_id(key.public_key())}; a key refreshes only the reply of "
                "a release it signed"]
    return []


def _release_problems(folder, channel, reply, key):
    """Why the channel's reply does not describe an archive and deltas in
    `folder` that `key` signed."""
    version = reply["version"]
    archive = os.path.join(folder, release_names.archive_name(version))
    signature_file = os.path.join(folder, release_names.signature_name(version))
    if release_names.last_path_segment(reply["download_url"]) != os.path.basename(archive):
        return [f"{release_publish.reply_path(folder, channel)}: download_url does not end with "
                f"/{os.path.basename(archive)}"]
    problems = _signed_file_problems(archive, signature_file, reply, key, "archive")
    for entry in reply.get("deltas", []):
        delta = os.path.join(folder, release_names.delta_name(entry["from"], version))
        if release_names.last_path_segment(entry["url"]) != os.path.basename(delta):
            problems.append(f"{release_publish.reply_path(folder, channel)}: the delta from "
                            f"{entry['from']} is not at /{os.path.basename(delta)}")
            continue
        problems += _signed_file_problems(delta, delta + ".sig", entry, key, "delta")
    return problems


@dataclasses.dataclass(frozen=True)
class Change:
    """A change of a channel's reply: `problems(reply)` says why it cannot be
    made (before any passphrase is asked for), `make(data, reply, expires)`
    gives the new reply's bytes. `source`, when given, is the channel whose
    reply the new one is made from (a promotion)."""
    problems: object
    make: object
    source: str = None


def sign_again(request, change):
    """Writes the channel's reply as `change` makes it from the reply of its
    source, with a new expiry, and signs it. The source reply must describe a
    release of the key in the folder. Raises Refused (nothing written), and
    while writing OSError or SigningFailed (the old reply kept, temporary files
    removed)."""
    folder, channel, problems = request.folder, request.channel, []
    source = change.source or channel
    key_file = release_publish.signing_key_file(request.key, request.allow_readable_key,
                                                request.warn, problems)
    channel_problems = [f"{option} {payload_check.shown(name)}: {problem}"
                        for option, name in (("--channel", channel), ("--from", source))
                        if (problem := release_names.channel_problem(name))]
    problems += channel_problems
    if not os.path.isdir(folder):
        problems.append(f"{folder}: is not a folder")
    elif not channel_problems:
        place_problems = release_publish.reply_place_problems(folder, channel)
        if source != channel:
            place_problems += release_publish.reply_place_problems(folder, source)
        problems += place_problems
        if not place_problems:
            reply_problems = []
            data, reply = read_reply(folder, source, reply_problems)
            problems += reply_problems or change.problems(reply)
    if problems:
        raise release_publish.Refused(problems)
    key = release_publish.unlock_signing_key(key_file, request.passphrase_env)
    problems = _release_problems(folder, source, reply, key)
    if problems:
        raise release_publish.Refused(problems)
    expires = release_reply.expiry(request.expires_in_days)
    with contextlib.ExitStack() as stack, release_output.StagedFiles() as staged:
        *_, update = release_output.open_folders(
            folder, release_names.reply_folders(channel), stack, create=source != channel)
        temporaries = release_publish.stage_signed_reply(
            update, change.make(data, reply, expires), key, staged)
        release_publish.put_signed_reply_in_place(update, temporaries, staged)
    return Refreshed(release_publish.reply_path(folder, channel), reply["version"], expires,
                     release_keys.key_id(key.public_key()))


def refresh(request):
    """Signs the channel's reply again with a new expiry, nothing else changed."""
    return sign_again(request, Change(
        problems=lambda reply: [],
        make=lambda data, reply, expires: release_reply.with_expiry(data, expires)))
