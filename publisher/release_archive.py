"""The release archive: the same payload gives the same bytes, on every run.

Nothing of the machine it is made on reaches the archive: members come in the
order of their names' UTF-8 bytes, with one fixed time stamp and fixed
attributes, no extra fields and no comment. Only the members' contents and
names vary.
"""

import os
import shutil
import zipfile

import input_files

FIXED_TIME = (1980, 1, 1, 0, 0, 0)  # the earliest time a ZIP entry can hold
UNIX = 3  # "made by" system: the attributes below are Unix modes
FILE_ATTRIBUTES = 0o100644 << 16
FOLDER_ATTRIBUTES = (0o40755 << 16) | 0x10  # with the MS-DOS folder flag
_CHUNK = 1 << 20


class PayloadChanged(Exception):
    """A member turned into something else than a regular file while being read."""


def member_info(name, size):
    """A member's fixed attributes: a folder stored, a file deflated."""
    info = zipfile.ZipInfo(name, date_time=FIXED_TIME)
    info.create_system = UNIX
    if name.endswith("/"):
        info.external_attr = FOLDER_ATTRIBUTES
        info.compress_type = zipfile.ZIP_STORED
        info.CRC = 0  # the writer sets it only for entries with data
    else:
        info.external_attr = FILE_ATTRIBUTES
        # At zlib's default level (6), which is as fixed as any: the ZIP writer
        # sets no other level for an entry it streams.
        info.compress_type = zipfile.ZIP_DEFLATED
        info.file_size = size  # decides up front whether the entry needs ZIP64
    return info


def _open_regular_file(path):
    """Opens a member's file, never through a link, nor a pipe or device, that
    took its place."""
    try:
        return input_files.open_regular(path, follow_links=False)
    except input_files.NotARegularFile:
        raise PayloadChanged(f"{os.fsdecode(path)} is no longer a regular file") from None


def write_release_archive(members, out):
    """Writes `members` (payload_check.Member, sorted) as a ZIP archive to the
    binary file object `out`."""
    with zipfile.ZipFile(out, "w", allowZip64=True) as archive:
        for member in members:
            if member.is_folder:
                archive.mkdir(member_info(member.name, 0))
                continue
            if member.data is not None:
                archive.writestr(member_info(member.name, len(member.data)), member.data)
                continue
            with _open_regular_file(member.source) as source:
                info = member_info(member.name, os.fstat(source.fileno()).st_size)
                with archive.open(info, "w") as target:
                    shutil.copyfileobj(source, target, _CHUNK)
