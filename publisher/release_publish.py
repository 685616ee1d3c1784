"""Publishing a payload folder as a release, ready to upload to a static host.

The release folder gets `app-{V}.zip`, its signature `app-{V}.zip.sig` and the
check reply `api/update/check`. Every input is checked before anything is
written; files are written under temporary names and renamed into place only
once complete, the reply last, so that a cut-off run never leaves a release
that looks published.
"""

import base64
import dataclasses
import hashlib
import json
import os
import tempfile

import payload_check
import release_archive
import release_keys
import release_names

TEMPORARY_SUFFIX = ".partial"
PUBLISHED_FILE_MODE = 0o644  # the host's web server reads what is uploaded as it is
_CHUNK = 1 << 20


class Refused(Exception):
    """The inputs cannot make a release; `problems` says why, one line each."""

    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = problems


class SigningFailed(Exception):
    """The key made a signature that its own public half rejects."""


@dataclasses.dataclass(frozen=True)
class Request:
    payload: str
    version: str
    base_url: str
    key: str
    out: str
    notes: str = None
    keep_bytecode: bool = False


@dataclasses.dataclass(frozen=True)
class Release:
    archive: str
    size: int
    sha256: str
    key_id: str


def reply_path(folder):
    return os.path.join(folder, *release_names.CHECK_REPLY_PATH)


def file_digest(path):
    """SHA-256 digest and size of a file, read in chunks."""
    digest = hashlib.sha256()
    size = 0
    with open(path, "rb") as f:
        while chunk := f.read(_CHUNK):
            digest.update(chunk)
            size += len(chunk)
    return digest, size


def is_temporary_name(name):
    return name.startswith(".") and name.endswith(TEMPORARY_SUFFIX)


# ---- checks, before anything is written --------------------------------------------------------

def _notes_text(path, problems):
    if path is None:
        return ""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        problems.append(f"--notes {path}: cannot be read: {e.strerror}")
        return ""
    try:
        return data.decode("utf-8-sig")  # a byte order mark is no part of the notes
    except UnicodeDecodeError as e:
        problems.append(f"--notes {path}: not UTF-8 text (byte {e.start})")
        return ""


def _signing_key(path, problems):
    try:
        return release_keys.load_private_key(path)
    except release_keys.KeyFileError as e:
        problems.append(f"--key {e}")
        return None


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _not_a_folder(path):
    return os.path.lexists(path) and not os.path.isdir(path)


def _out_folder_problems(request):
    out = request.out
    if _not_a_folder(out):
        return [f"--out {out}: exists and is not a folder"]
    if os.path.isdir(request.payload) and _inside(out, request.payload):
        return [f"--out {out}: lies inside the payload folder, whose contents it would join"]
    problems = []
    archive = os.path.join(out, release_names.archive_name(request.version))
    if os.path.lexists(archive):
        problems.append(f"{archive}: already published; a release is never replaced, publish "
                        "another version (to redo a publish that was cut short, remove the "
                        "archive and its .sig)")
    reply = reply_path(out)
    for folder in (os.path.dirname(os.path.dirname(reply)), os.path.dirname(reply)):
        if _not_a_folder(folder):
            problems.append(f"{folder}: exists and is not a folder; the check reply goes in it")
            return problems
    if os.path.islink(reply) or (os.path.lexists(reply) and not os.path.isfile(reply)):
        problems.append(f"{reply}: exists and is not a regular file")
    return problems


def _input_problems(request):
    """Every problem of the command's inputs, the payload's included; the signing
    key and the notes text when they are usable."""
    problems = []
    version_problem = release_names.version_problem(request.version)
    if version_problem:
        problems.append(f"--version {payload_check.shown(request.version)}: {version_problem}")
    url_problem = release_names.base_url_problem(request.base_url)
    if url_problem:
        problems.append(f"--base-url {payload_check.shown(request.base_url)}: {url_problem}")
    key = _signing_key(request.key, problems)
    notes = _notes_text(request.notes, problems)
    if not version_problem:
        problems += _out_folder_problems(request)
    payload = payload_check.scan_payload(request.payload, request.version,
                                         request.keep_bytecode)
    problems += [str(p) for p in payload.problems]
    return problems, payload, key, notes


# ---- writing ------------------------------------------------------------------------------------

def _signature_text(private_key, digest):
    """The base64 text of the archive's signature, checked with the key's public
    half before it is published: a release that clients cannot verify is worse
    than none."""
    signature = release_keys.sign_digest(private_key, digest.digest())
    if not release_keys.signature_matches(private_key.public_key(), digest.digest(), signature):
        raise SigningFailed("the signature just made does not verify with the key's public half")
    return base64.b64encode(signature).decode("ascii") + "\n"


def reply_text(version, base_url, notes, sha256, size):
    reply = {
        "update_available": True,
        "version": version,
        "download_url": release_names.download_url(base_url, version),
        "release_notes": notes,
        "sha256": sha256,
        "size": size,
    }
    return json.dumps(reply, ensure_ascii=False, indent=2) + "\n"


class _StagedFiles:
    """Files written beside their final names, moved into place one by one."""

    def __init__(self):
        self._temporaries = []

    def create(self, final):
        """A new temporary file in the folder of `final`, open for writing."""
        folder, name = os.path.split(final)
        fd, temporary = tempfile.mkstemp(dir=folder, prefix=f".{name}.",
                                         suffix=TEMPORARY_SUFFIX)
        self._temporaries.append(temporary)
        return temporary, os.fdopen(fd, "wb")

    def write(self, final, data):
        temporary, f = self.create(final)
        with f:
            f.write(data)
            _flush_to_disk(f)
        return temporary

    def put_in_place(self, temporary, final):
        os.chmod(temporary, PUBLISHED_FILE_MODE)
        os.replace(temporary, final)
        self._temporaries.remove(temporary)

    def remove_left_over(self):
        for temporary in self._temporaries:
            try:
                os.remove(temporary)
            except OSError:
                pass


def _flush_to_disk(f):
    f.flush()
    os.fsync(f.fileno())


def _sync_folder(folder):
    if not hasattr(os, "O_DIRECTORY"):
        return  # Windows commits a rename without it
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def _write_release(request, payload, key, notes):
    name = release_names.archive_name(request.version)
    archive = os.path.join(request.out, name)
    signature = os.path.join(request.out, release_names.signature_name(request.version))
    reply = reply_path(request.out)
    os.makedirs(os.path.dirname(reply), exist_ok=True)
    staged = _StagedFiles()
    try:
        archive_temporary, f = staged.create(archive)
        with f:
            release_archive.write_release_archive(payload.members, f)
            _flush_to_disk(f)
        digest, size = file_digest(archive_temporary)
        signature_temporary = staged.write(
            signature, _signature_text(key, digest).encode("ascii"))
        reply_temporary = staged.write(reply, reply_text(
            request.version, request.base_url, notes, digest.hexdigest(), size).encode("utf-8"))
        # The signature before the archive it signs, so that an archive in place
        # always has it; the reply last, as only the reply makes clients come.
        staged.put_in_place(signature_temporary, signature)
        staged.put_in_place(archive_temporary, archive)
        _sync_folder(request.out)
        staged.put_in_place(reply_temporary, reply)
        _sync_folder(os.path.dirname(reply))
    finally:
        staged.remove_left_over()
    return Release(archive, size, digest.hexdigest(), release_keys.key_id(key.public_key()))


def publish(request):
    """Checks every input, then writes the release. Raises Refused (nothing
    written), and while writing OSError, release_archive.PayloadChanged or
    SigningFailed (nothing published, temporary files removed)."""
    problems, payload, key, notes = _input_problems(request)
    if problems:
        raise Refused(problems)
    return _write_release(request, payload, key, notes)
