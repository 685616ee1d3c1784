"""Deltas: a release described file by file against an earlier one (its base),
carrying only the contents that the base does not have.

`app-{FROM}-to-{V}.delta.zip` is a ZIP archive written as the release archive
is (fixed times and attributes, members in a fixed order), so the same two
releases give the same bytes. It holds:

- `delta.json`, the manifest: one JSON object in UTF-8 with `format` (1),
  `from` and `to` (the base's version and the new one's), `archive` (the new
  release's full archive: `name`, `sha256`, `size`), `folders` (the new app's
  empty folders) and `files`: every file of the new app in the order of its
  path's UTF-8 bytes, each with `path`, `size`, `sha256` and, when the base
  holds the same bytes, `base`: the base's file to copy (the same path when it
  is there, else the first in that order), so that a moved or copied file is
  never shipped;
- `content/{sha256}`: each content of the new app that the base lacks, once.

A delta's base is the installed app folder only: install files are never
part of a delta, and a release that carries them gets none (a later release's
delta from it describes its app alone). A client applies a delta only to an
install of exactly the base; any other install falls back to the full archive,
which is always published beside it.
What a delta needs of its base is read from the base's own archive in the
release folder.
"""

import dataclasses
import hashlib
import json
import os
import zipfile
import zlib

import input_files
import release_archive
import release_install
import release_names
import release_version

MANIFEST_NAME = "delta.json"
CONTENT_FOLDER = "content/"
FORMAT = 1
DEFAULT_COUNT = 3
MAX_COUNT = 100
MAX_MANIFEST_BYTES = 16 << 20  # a client reads no more of the manifest
_CHUNK = 1 << 20
# What reading an archive that is no sound ZIP archive raises.
ARCHIVE_ERRORS = (zipfile.BadZipFile, zlib.error, EOFError, NotImplementedError, ValueError)


class ManifestTooLarge(Exception):
    """The manifest would be larger than a client reads."""


@dataclasses.dataclass(frozen=True)
class ReleaseFiles:
    """A release's app as its archive holds it."""
    files: dict  # path -> (sha256 hex digits, size)
    folders: list  # the empty folders' paths


@dataclasses.dataclass(frozen=True)
class Base:
    version: str
    release: ReleaseFiles


def content_member(sha256):
    return CONTENT_FOLDER + sha256


def _member_digest(archive, info):
    digest, size = hashlib.sha256(), 0
    with archive.open(info) as member:
        while chunk := member.read(_CHUNK):
            digest.update(chunk)
            size += len(chunk)
    return digest.hexdigest(), size


def member_sha256(archive, name):
    """The SHA-256 (hex digits) of the member `name` of the open ZipFile."""
    return _member_digest(archive, archive.getinfo(name))[0]


def release_files(f):
    """The files and empty folders of the app in the release archive in the
    open binary file `f` (its install files are no part of the app). Raises
    one of ARCHIVE_ERRORS for an archive that is not sound."""
    files, folders = {}, []
    with zipfile.ZipFile(f) as archive:
        for info in archive.infolist():
            if release_install.is_install_member(info.filename):
                continue  # a delta carries the app only
            if info.is_dir():
                folders.append(info.filename.rstrip("/"))
            else:
                files[info.filename] = _member_digest(archive, info)
    return ReleaseFiles(files, folders)


def read_release_files(path):
    """release_files of the archive at `path`, never through a link there."""
    with input_files.open_regular(path, follow_links=False) as f:
        return release_files(f)


def earlier_versions(out, version, count):
    """The versions of the `count` newest releases in `out` below `version`,
    newest first."""
    new = release_version.parse(version)
    earlier = []
    for name in os.listdir(out):
        written = release_names.archive_version(name)
        parsed = release_version.parse(written) if written is not None else None
        if parsed is not None and parsed < new:
            earlier.append(parsed)
    earlier.sort(reverse=True)
    return [v.text for v in earlier[:count]]


def _utf8_order(paths):
    return sorted(paths, key=lambda path: path.encode("utf-8"))


def _base_paths_by_digest(base):
    found = {}
    for path in _utf8_order(base.files):
        found.setdefault(base.files[path][0], path)
    return found


def _file_entries(new, base):
    """The manifest's files and the contents to ship as (sha256, a new path
    holding it), each content once."""
    base_paths = _base_paths_by_digest(base)
    entries, shipped = [], {}
    for path in _utf8_order(new.files):
        sha256, size = new.files[path]
        entry = {"path": path, "size": size, "sha256": sha256}
        if base.files.get(path, (None,))[0] == sha256:
            entry["base"] = path
        elif sha256 in base_paths:
            entry["base"] = base_paths[sha256]
        else:
            shipped.setdefault(sha256, path)
        entries.append(entry)
    return entries, sorted(shipped.items())


def manifest(new, base, version, archive_sha256, archive_size):
    """(The manifest's bytes, the contents to ship) of the delta from `base` to
    the release `new` of `version`. Raises ManifestTooLarge."""
    files, shipped = _file_entries(new, base.release)
    text = json.dumps({
        "format": FORMAT,
        "from": base.version,
        "to": version,
        "archive": {"name": release_names.archive_name(version), "sha256": archive_sha256,
                    "size": archive_size},
        "folders": _utf8_order(new.folders),
        "files": files,
    }, ensure_ascii=False, separators=(",", ":")) + "\n"
    data = text.encode("utf-8")
    if len(data) > MAX_MANIFEST_BYTES:
        raise ManifestTooLarge(f"the delta from {base.version} would list more than a client "
                               f"reads ({MAX_MANIFEST_BYTES} bytes of manifest)")
    return data, shipped


def write_delta(new_archive, manifest_data, shipped, out):
    """Writes the delta to the binary file object `out`: the manifest, then each
    shipped content, read from the open new release archive (a ZipFile)."""
    with zipfile.ZipFile(out, "w", allowZip64=True) as delta:
        delta.writestr(release_archive.member_info(MANIFEST_NAME, len(manifest_data)),
                       manifest_data)
        for sha256, path in shipped:
            info = new_archive.getinfo(path)
            with new_archive.open(info) as source, delta.open(
                    release_archive.member_info(content_member(sha256), info.file_size),
                    "w") as target:
                while chunk := source.read(_CHUNK):
                    target.write(chunk)
