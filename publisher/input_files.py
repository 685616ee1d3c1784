"""Reading the files the publisher is given: regular files only, without waiting.

A pipe named as an input would block the first read until someone writes to
it, and a device such as /dev/zero would never end; so every input is opened
with O_NONBLOCK, which returns at once whatever the file is, and refused unless
the open descriptor is a regular file, before a byte is read.
"""

import errno
import os
import stat

_FLAGS = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC


class NotARegularFile(OSError):
    """The path names a pipe, socket, device or folder; `strerror` says so."""

    def __init__(self, path):
        super().__init__(errno.EINVAL, "not a regular file (a pipe, socket, device or folder)",
                         path)


class TooLarge(OSError):
    """The file holds more than its reader takes; `strerror` says how much that is."""

    def __init__(self, path, limit):
        super().__init__(errno.EFBIG, f"larger than {limit} bytes", path)


def open_regular(path, follow_links=True):
    """An open binary file of the regular file at `path`. With follow_links
    false, a link at `path` itself is refused (OSError ELOOP), not followed."""
    flags = _FLAGS if follow_links else _FLAGS | os.O_NOFOLLOW
    fd = os.open(path, flags)
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            raise NotARegularFile(path)
        os.set_blocking(fd, True)
        return os.fdopen(fd, "rb")
    except BaseException:
        os.close(fd)
        raise


def _read(f, path, limit):
    data = f.read() if limit is None else f.read(limit + 1)
    if limit is not None and len(data) > limit:
        raise TooLarge(path, limit)
    return data


def read_regular(path, follow_links=True, limit=None):
    """The bytes of the regular file at `path`; TooLarge beyond `limit` bytes."""
    with open_regular(path, follow_links) as f:
        return _read(f, path, limit)


def read_regular_with_mode(path, limit=None):
    """(bytes, st_mode) of the regular file at `path`, both of one open file."""
    with open_regular(path) as f:
        return _read(f, path, limit), os.fstat(f.fileno()).st_mode
