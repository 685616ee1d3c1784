"""Writing into the release folder without following anything planted in it.

The folder the command line names is opened once; every folder below it is
opened through its parent's descriptor with O_NOFOLLOW, so a link at `api` or
`api/update` is refused (ELOOP), never followed, even one that appears while
the publisher runs. New files are made under random temporary names with
O_CREAT | O_EXCL | O_NOFOLLOW (a name that is already there, a planted link
included, is passed over for another) and renamed over their final names, which
replaces whatever is there, a link itself and never its target.
"""

import contextlib
import os
import secrets

TEMPORARY_SUFFIX = ".partial"
PUBLISHED_FILE_MODE = 0o644  # the host's web server reads what is uploaded as it is
_FOLDER_MODE = 0o755
_FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC
_NEW_FILE_FLAGS = os.O_RDWR | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
_NAME_ATTEMPTS = 100


def is_temporary_name(name):
    return name.startswith(".") and name.endswith(TEMPORARY_SUFFIX)


def _random_token():
    return secrets.token_hex(6)


class Folder:
    """One open folder of the release; `path` is for messages."""

    def __init__(self, fd, path):
        self.fd = fd
        self.path = path

    def subfolder(self, name, stack, create=True):
        """The folder `name` in this one (made when missing, with `create`);
        never a link."""
        if create:
            with contextlib.suppress(FileExistsError):
                os.mkdir(name, _FOLDER_MODE, dir_fd=self.fd)
        fd = os.open(name, _FOLDER_FLAGS | os.O_NOFOLLOW, dir_fd=self.fd)
        stack.callback(os.close, fd)
        return Folder(fd, os.path.join(self.path, name))

    def sync(self):
        os.fsync(self.fd)


def open_folders(path, names, stack, create=True):
    """The release folder `path` as named (a link to it included) and the
    folders `names` below it, one inside the other, made when missing with
    `create`: a list of Folder, the release folder first. Their descriptors
    are closed by `stack`."""
    if create:
        os.makedirs(path, _FOLDER_MODE, exist_ok=True)
    fd = os.open(path, _FOLDER_FLAGS)
    stack.callback(os.close, fd)
    folders = [Folder(fd, path)]
    for name in names:
        folders.append(folders[-1].subfolder(name, stack, create))
    return folders


class StagedFiles:
    """Files written beside their final names and moved into place one by one;
    whatever was not moved is removed at the end (use as a context manager)."""

    def __init__(self):
        self._temporaries = []  # (Folder, name)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        for folder, name in self._temporaries:
            with contextlib.suppress(OSError):
                os.unlink(name, dir_fd=folder.fd)
        return False

    def create(self, folder, final):
        """A new temporary file beside `final` in `folder`: (name, binary file
        open for writing and reading back)."""
        for _ in range(_NAME_ATTEMPTS):
            name = f".{final}.{_random_token()}{TEMPORARY_SUFFIX}"
            try:
                fd = os.open(name, _NEW_FILE_FLAGS, PUBLISHED_FILE_MODE, dir_fd=folder.fd)
            except FileExistsError:
                continue
            self._temporaries.append((folder, name))
            os.fchmod(fd, PUBLISHED_FILE_MODE)  # exact, whatever the umask
            return name, os.fdopen(fd, "w+b")
        raise FileExistsError(f"{folder.path}: no free temporary name for {final}")

    def write(self, folder, final, data):
        """A temporary file beside `final` holding `data`, on disk; its name."""
        name, f = self.create(folder, final)
        with f:
            f.write(data)
            flush_to_disk(f)
        return name

    def put_in_place(self, folder, temporary, final):
        os.replace(temporary, final, src_dir_fd=folder.fd, dst_dir_fd=folder.fd)
        self._temporaries.remove((folder, temporary))


def flush_to_disk(f):
    f.flush()
    os.fsync(f.fileno())
