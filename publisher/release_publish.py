"""Publishing a payload folder as a release, ready to upload to a static host.

The release folder gets `app-{V}.zip`, its signature `app-{V}.zip.sig` (the
archive carries the install files of `--install` and `--new-public-key` below
`_install/`, release_install.py), a delta from each of the newest earlier
releases in the folder with its signature (`app-{FROM}-to-{V}.delta.zip` and
`.sig`, release_delta.py; none for a release with install files), the check
reply `api/update/check` and the reply's signature `api/update/check.sig` (for a
channel other than stable, `api/update/{channel}/check` and its `.sig`; every
channel's releases lie side by side in the release folder).
Every input is checked before anything is written; files are written under
temporary names and renamed into place only once complete, in this order: the
archive's signature, the archive, each delta's signature and the delta, the
reply's signature, the reply. So a host never serves a reply whose archive or
signature is missing, nor a delta without the full archive that clients fall
back to, and a cut-off run never leaves a release that looks published. A reply and its signature cannot
be swapped together: between the last two renames the old reply sits beside
the new signature, which a client refuses and asks again later.
"""

import base64
import contextlib
import dataclasses
import hashlib
import os
import stat
import zipfile

import input_files
import key_passphrase
import payload_check
import release_archive
import release_delta
import release_install
import release_key_rotation
import release_keys
import release_names
import release_output
import release_reply
import release_version

_CHUNK = 1 << 20


class Refused(Exception):
    """The inputs cannot make a release; `problems` says why, one line each."""

    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = problems


class SigningFailed(Exception):
    """The key made a signature that its own public half rejects."""


def _no_warning(line):
    pass


@dataclasses.dataclass(frozen=True)
class Request:
    payload: str
    version: str
    base_url: str
    key: str
    out: str
    notes: str = None
    keep_bytecode: bool = False
    expires_in_days: int = release_reply.DEFAULT_EXPIRY_DAYS
    passphrase_env: str = None  # the variable holding an encrypted key's passphrase
    allow_readable_key: bool = False
    warn: object = _no_warning  # called with each warning line
    deltas: int = release_delta.DEFAULT_COUNT  # from at most this many earlier releases
    channel: str = release_names.STABLE_CHANNEL
    install: str = None  # the folder of install files, mirroring the install root
    new_public_key: str = None  # the new release key's public half, carried as an install file


@dataclasses.dataclass(frozen=True)
class Delta:
    from_version: str
    path: str
    size: int
    sha256: str


@dataclasses.dataclass(frozen=True)
class Release:
    archive: str
    size: int
    sha256: str
    key_id: str
    expires: str
    deltas: tuple = ()  # Delta, newest base first
    install_files: int = 0  # how many the release carries
    new_key_id: str = None  # the key id of the new release key it carries


def reply_path(folder, channel=release_names.STABLE_CHANNEL):
    return os.path.join(folder, *release_names.reply_folders(channel),
                        release_names.CHECK_REPLY_PATH[-1])


def reply_signature_path(folder, channel=release_names.STABLE_CHANNEL):
    return os.path.join(os.path.dirname(reply_path(folder, channel)),
                        release_names.CHECK_REPLY_SIGNATURE)


def digest_of(f):
    """SHA-256 digest and size of an open binary file, read in chunks."""
    digest = hashlib.sha256()
    size = 0
    while chunk := f.read(_CHUNK):
        digest.update(chunk)
        size += len(chunk)
    return digest, size


def file_digest(path):
    """SHA-256 digest and size of the regular file at `path` (not through a link)."""
    with input_files.open_regular(path, follow_links=False) as f:
        return digest_of(f)


# ---- the signing key ----------------------------------------------------------------------------

def signing_key_file(path, allow_readable, warn, problems):
    """The private key file at `path` when it can sign, before any passphrase."""
    try:
        key_file = release_keys.read_private_key_file(path)
    except release_keys.KeyFileError as e:
        problems.append(f"--key {e}")
        return None
    if key_file.readable_by_others:
        mode = stat.S_IMODE(key_file.mode)
        line = (f"--key {path}: others can read the private key (mode {mode:04o}); make it the "
                f"owner's alone (chmod 600)")
        if allow_readable:
            warn(line)
        else:
            problems.append(line + " or pass --allow-readable-key")
            return None
    return key_file


def unlock_signing_key(key_file, passphrase_env):
    """The key of a file from signing_key_file, its passphrase asked for or taken
    from the environment when it is encrypted; Refused when that fails."""
    if not key_file.encrypted:
        return key_file.key
    try:
        passphrase = key_passphrase.for_key(passphrase_env, key_file.path)
        return release_keys.unlock(key_file, passphrase)
    except key_passphrase.Unavailable as e:
        raise Refused([str(e)]) from None
    except release_keys.KeyFileError as e:
        raise Refused([f"--key {e}"]) from None


def signature_text(private_key, digest):
    """The base64 line of a file's signature, checked with the key's public half
    before it is published: a release that clients cannot verify is worse than none."""
    signature = release_keys.sign_digest(private_key, digest.digest())
    if not release_keys.signature_matches(private_key.public_key(), digest.digest(), signature):
        raise SigningFailed("the signature just made does not verify with the key's public half")
    return (base64.b64encode(signature).decode("ascii") + "\n").encode("ascii")


# ---- checks, before anything is written --------------------------------------------------------

def _kind(path):
    try:
        mode = os.lstat(path).st_mode
    except FileNotFoundError:
        return None
    if stat.S_ISLNK(mode):
        return "link"
    return "folder" if stat.S_ISDIR(mode) else "file" if stat.S_ISREG(mode) else "special"


def reply_place_problems(folder, channel=release_names.STABLE_CHANNEL):
    """Why the channel's reply and its signature cannot be written below
    `folder`: a link where a folder or either file goes is never written
    through or over."""
    reply, signature = reply_path(folder, channel), reply_signature_path(folder, channel)
    names = release_names.reply_folders(channel)
    for depth in range(1, len(names) + 1):
        subfolder = os.path.join(folder, *names[:depth])
        kind = _kind(subfolder)
        if kind == "link":
            return [f"{subfolder}: is a link; nothing is written through a link in the "
                    "release folder"]
        if kind not in (None, "folder"):
            return [f"{subfolder}: exists and is not a folder; the check reply goes in it"]
    problems = []
    for path in (reply, signature):
        kind = _kind(path)
        if kind == "link":
            problems.append(f"{path}: is a link; a link in the release folder is never "
                            "written through or replaced")
        elif kind not in (None, "file"):
            problems.append(f"{path}: exists and is not a regular file")
    return problems


def _notes_text(path, problems):
    if path is None:
        return ""
    try:
        data = input_files.read_regular(path)
    except OSError as e:
        problems.append(f"--notes {path}: cannot be read: {e.strerror}")
        return ""
    try:
        return data.decode("utf-8-sig")  # a byte order mark is no part of the notes
    except UnicodeDecodeError as e:
        problems.append(f"--notes {path}: not UTF-8 text (byte {e.start})")
        return ""


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _not_a_folder(path):
    return os.path.lexists(path) and not os.path.isdir(path)


def _order_problems(out, version):
    """Why `version` cannot follow the releases already in `out`: each must be
    lower, so that no client is ever offered a step back."""
    new = release_version.parse(version)
    own_archive = release_names.archive_name(version)
    problems, highest = [], None
    for name in sorted(os.listdir(out)):
        written = release_names.archive_version(name)
        if written is None or name == own_archive:
            continue
        earlier = release_version.parse(written)
        if earlier is None:
            problems.append(f"{os.path.join(out, payload_check.shown(name))}: a release whose "
                            "version has no place in the order; move it out of the release "
                            "folder")
        elif highest is None or earlier > highest:
            highest = earlier
    if highest is not None and not new > highest:
        path = os.path.join(out, release_names.archive_name(highest.text))
        problems.append(f"--version {version}: not higher than {path}, the highest release in "
                        "the folder; a release must be higher than every one before it")
    return problems


def _out_folder_problems(request):
    out = request.out
    if _not_a_folder(out):
        return [f"--out {out}: exists and is not a folder"]
    if os.path.isdir(request.payload) and _inside(out, request.payload):
        return [f"--out {out}: lies inside the payload folder, whose contents it would join"]
    if not os.path.isdir(out):
        return []
    problems = []
    archive = os.path.join(out, release_names.archive_name(request.version))
    if os.path.lexists(archive):
        problems.append(f"{archive}: already published; a release is never replaced, publish "
                        "another version (to redo a publish that was cut short, remove the "
                        "archive and its .sig)")
    try:
        problems += _order_problems(out, request.version)
    except OSError as e:
        problems.append(f"--out {out}: cannot be listed: {e.strerror}")
    return problems + reply_place_problems(out, request.channel)


def _delta_bases(request, problems):
    """The earlier releases to write deltas from, each with the files its
    archive holds; a base archive that cannot be read is a problem."""
    if request.deltas == 0 or not os.path.isdir(request.out):
        return []
    try:
        versions = release_delta.earlier_versions(request.out, request.version, request.deltas)
    except OSError:
        return []  # the folder's listing is a problem of its own
    bases = []
    for version in versions:
        path = os.path.join(request.out, release_names.archive_name(version))
        try:
            bases.append(release_delta.Base(version, release_delta.read_release_files(path)))
        except OSError as e:
            problems.append(f"{path}: cannot be read for a delta: {e.strerror}; publish with "
                            "--deltas 0 or move it out of the release folder")
        except release_delta.ARCHIVE_ERRORS as e:
            problems.append(f"{path}: not a sound ZIP archive, no delta can start from it "
                            f"({e}); publish with --deltas 0 or move it out of the release "
                            "folder")
    return bases


def _reply_size_problem(request, notes, bases, install_files):
    """A reply larger than a client reads would be refused by every client."""
    deltas = [release_reply.delta_entry(
        base.version, release_names.delta_url(request.base_url, base.version, request.version),
        "0" * 64, 1 << 63) for base in bases]
    longest = release_reply.text(
        request.version, release_names.download_url(request.base_url, request.version), notes,
        "0" * 64, 1 << 63, "9999-12-31T23:59:59Z", deltas, install_files)
    if len(longest) > release_reply.MAX_BYTES:
        return [f"--notes {request.notes}: the notes make the check reply larger than the "
                f"{release_reply.MAX_BYTES} bytes a client reads"]
    return []


def _input_problems(request):
    """Every problem of the command's inputs, the payload's included; the
    signing key's file, the notes text, the deltas' bases and the install
    files when they are usable. A release with install files gets no deltas."""
    problems = []
    version_problem = release_names.version_problem(request.version)
    if version_problem:
        problems.append(f"--version {payload_check.shown(request.version)}: {version_problem}")
    url_problem = release_names.base_url_problem(request.base_url)
    if url_problem:
        problems.append(f"--base-url {payload_check.shown(request.base_url)}: {url_problem}")
    channel_problem = release_names.channel_problem(request.channel)
    if channel_problem:
        problems.append(f"--channel {payload_check.shown(request.channel)}: {channel_problem}")
    key_file = signing_key_file(request.key, request.allow_readable_key, request.warn, problems)
    notes = _notes_text(request.notes, problems)
    install = release_install.collect(request.install, request.new_public_key, problems)
    if request.install is not None and os.path.isdir(request.install) and _inside(
            request.out, request.install):
        problems.append(f"--out {request.out}: lies inside the --install folder, whose files it "
                        "would join")
    if key_file is not None and not key_file.encrypted:
        problems += release_key_rotation.same_key_problems(install.new_key, key_file.key)
    bases = []
    if not version_problem and not channel_problem:
        problems += _out_folder_problems(request)
        if not install.members:
            bases = _delta_bases(request, problems)
        if not url_problem:
            problems += _reply_size_problem(request, notes, bases, bool(install.members))
    payload = payload_check.scan_payload(request.payload, request.version,
                                         request.keep_bytecode)
    problems += [str(p) for p in payload.problems]
    problems += [str(p) for p in release_install.payload_problems(payload.members)]
    return problems, payload, key_file, notes, bases, install


# ---- writing ------------------------------------------------------------------------------------

def stage_signed_reply(update_folder, data, key, staged):
    """The reply `data` and its signature written beside their final names in
    `update_folder`: (the reply's temporary name, the signature's)."""
    signature = signature_text(key, hashlib.sha256(data))
    return (staged.write(update_folder, release_names.CHECK_REPLY_PATH[-1], data),
            staged.write(update_folder, release_names.CHECK_REPLY_SIGNATURE, signature))


def put_signed_reply_in_place(update_folder, temporaries, staged):
    """The signature first, then the reply: the pair is whole once the reply,
    which brings clients, is in place."""
    reply, signature = temporaries
    staged.put_in_place(update_folder, signature, release_names.CHECK_REPLY_SIGNATURE)
    staged.put_in_place(update_folder, reply, release_names.CHECK_REPLY_PATH[-1])
    update_folder.sync()


@dataclasses.dataclass(frozen=True)
class _StagedDelta:
    delta: Delta
    temporary: str
    signature_temporary: str


def _stage_signed_file(out, final, signature_final, write, key, staged, then=None):
    """A new file beside `final` written by `write(f)`, on disk, and its
    signature beside `signature_final`: (temporary names, digest, size).
    `then(f, digest, size)`, when given, reads the file before it is closed."""
    temporary, f = staged.create(out, final)
    with f:
        write(f)
        release_output.flush_to_disk(f)
        f.seek(0)
        digest, size = digest_of(f)
        if then:
            then(f, digest, size)
    signature_temporary = staged.write(out, signature_final, signature_text(key, digest))
    return temporary, signature_temporary, digest, size


def _stage_deltas(request, bases, archive_file, archive_digest, archive_size, key, out, staged):
    """The deltas from `bases` to the release in the open `archive_file`,
    written and signed beside their final names."""
    if not bases:
        return []
    archive_file.seek(0)
    new = release_delta.release_files(archive_file)
    deltas = []
    with zipfile.ZipFile(archive_file) as new_archive:
        for base in bases:
            try:
                manifest, shipped = release_delta.manifest(
                    new, base, request.version, archive_digest.hexdigest(), archive_size)
            except release_delta.ManifestTooLarge as e:
                request.warn(f"{e}; no delta from {base.version} is published")
                continue
            name = release_names.delta_name(base.version, request.version)
            temporary, signature_temporary, digest, size = _stage_signed_file(
                out, name, release_names.delta_signature_name(base.version, request.version),
                lambda f: release_delta.write_delta(new_archive, manifest, shipped, f),
                key, staged)
            delta = Delta(base.version, os.path.join(request.out, name), size, digest.hexdigest())
            deltas.append(_StagedDelta(delta, temporary, signature_temporary))
    return deltas


def _write_release(request, payload, key, notes, bases, install):
    name = release_names.archive_name(request.version)
    signature_name = release_names.signature_name(request.version)
    expires = release_reply.expiry(request.expires_in_days)
    with contextlib.ExitStack() as stack, release_output.StagedFiles() as staged:
        out, *_, update = release_output.open_folders(
            request.out, release_names.reply_folders(request.channel), stack)
        deltas = []
        archive_temporary, signature_temporary, digest, size = _stage_signed_file(
            out, name, signature_name,
            lambda f: release_archive.write_release_archive(payload.members + install.members, f),
            key, staged,
            then=lambda f, digest, size: deltas.extend(
                _stage_deltas(request, bases, f, digest, size, key, out, staged)))
        reply = release_reply.text(
            request.version, release_names.download_url(request.base_url, request.version),
            notes, digest.hexdigest(), size, expires,
            [release_reply.delta_entry(
                d.delta.from_version,
                release_names.delta_url(request.base_url, d.delta.from_version, request.version),
                d.delta.sha256, d.delta.size) for d in deltas], bool(install.members))
        reply_temporaries = stage_signed_reply(update, reply, key, staged)
        # The signature before the archive it signs, so that an archive in place
        # always has it; each delta after the full archive that its clients fall
        # back to; the reply last, as only the reply makes clients come.
        staged.put_in_place(out, signature_temporary, signature_name)
        staged.put_in_place(out, archive_temporary, name)
        for d in deltas:
            staged.put_in_place(out, d.signature_temporary,
                                release_names.delta_signature_name(d.delta.from_version,
                                                                   request.version))
            staged.put_in_place(out, d.temporary, os.path.basename(d.delta.path))
        out.sync()
        put_signed_reply_in_place(update, reply_temporaries, staged)
    return Release(os.path.join(request.out, name), size, digest.hexdigest(),
                   release_keys.key_id(key.public_key()), expires,
                   tuple(d.delta for d in deltas), len(install.members),
                   install.new_key and release_keys.key_id(install.new_key))


def publish(request):
    """Checks every input, then writes the release. Raises Refused (nothing
    written), and while writing OSError, release_archive.PayloadChanged or
    SigningFailed (nothing published, temporary files removed)."""
    problems, payload, key_file, notes, bases, install = _input_problems(request)
    if problems:
        raise Refused(problems)
    key = unlock_signing_key(key_file, request.passphrase_env)
    if key_file.encrypted:  # its public half is known only now
        problems = release_key_rotation.same_key_problems(install.new_key, key)
        if problems:
            raise Refused(problems)
    return _write_release(request, payload, key, notes, bases, install)
