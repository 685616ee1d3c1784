"""The app payload folder: what goes into a release archive, and what must not.

Every rule guards against a payload that would install differently, or not at
all, on the user's Windows computer: the launcher and the updater extract the
archive under `{install}\\_internal\\app` (and copy it to `app_backup`), and
start the entry script `main.py`.
"""

import dataclasses
import os
import re
import stat

import input_files

ENTRY_SCRIPT = "main.py"
SETTINGS_MODULE = "config.py"

# The longest path a member gets on the user's computer: an install folder of up
# to 100 characters, then the backup copy's folder, then the member's own path,
# within MAX_PATH (260 UTF-16 units) less the terminating NUL.
INSTALL_ROOT_ALLOWANCE = 100
BACKUP_FOLDER_PREFIX = "\\_internal\\app_backup\\"
MAX_PATH_UNITS = 259
MEMBER_PATH_BUDGET = MAX_PATH_UNITS - INSTALL_ROOT_ALLOWANCE - len(BACKUP_FOLDER_PREFIX)

# The ZIP reader refuses an archive with a member deeper than this.
MAX_DEPTH = 64

BYTECODE_FOLDER = "__pycache__"
BYTECODE_SUFFIX = ".pyc"

_FORBIDDEN_CHARACTERS = '<>:"|?*\\'
_DEVICE_NAMES = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}
_DEVICE_NUMBERS = set("0123456789\u00b9\u00b2\u00b3")

# What the launcher reads as the installed version: the first such entry, in
# single quotes only; without one it counts the app as this version.
_VERSION_ENTRY = re.compile(rb"""'version'\s*:\s*'([^']+)'""")
_VERSION_WITHOUT_ENTRY = "0.0.0"


@dataclasses.dataclass(frozen=True)
class Problem:
    path: str  # as shown: relative, '/'-separated, control characters escaped
    message: str

    def __str__(self):
        return f"{self.path}: {self.message}"


@dataclasses.dataclass(frozen=True)
class Member:
    name: str  # the archive member name; a folder's ends with '/'
    source: bytes  # the path on disk, as bytes so that any name is reached exactly
    data: bytes = None  # the content itself, already read and checked, instead of `source`

    @property
    def is_folder(self):
        return self.name.endswith("/")


@dataclasses.dataclass
class Payload:
    members: list  # sorted by the UTF-8 bytes of their names
    problems: list  # sorted by path


def shown(text):
    """Text fit for one console line: control characters written as \\xNN."""
    return "".join(f"\\x{ord(c):02x}" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def _ascii_upper(text):
    return "".join(c.upper() if "a" <= c <= "z" else c for c in text)


def _device_name(name):
    """The device name that `name` stands for on Windows, whatever follows a dot."""
    stem = name.split(".", 1)[0].rstrip(" ")
    upper = _ascii_upper(stem)
    if upper in _DEVICE_NAMES:
        return stem
    if upper[:3] in ("COM", "LPT") and len(upper) == 4 and upper[3] in _DEVICE_NUMBERS:
        return stem
    return None


def name_problems(raw_name):
    """Why Windows (or the archive format) cannot hold this file or folder name."""
    try:
        name = raw_name.decode("utf-8")
    except UnicodeDecodeError:
        return ["the name is not valid UTF-8"]
    problems = []
    forbidden = sorted({c for c in name if c in _FORBIDDEN_CHARACTERS})
    if forbidden:
        problems.append(f"the name holds {' '.join(forbidden)}, which Windows does not allow")
    if any(ord(c) < 0x20 for c in name):
        problems.append("the name holds control characters")
    if name.endswith((".", " ")):
        problems.append("the name ends with a dot or a space, which Windows drops")
    device = _device_name(name)
    if device is not None:
        problems.append(f'"{device}" is a device name on Windows, with any extension')
    return problems


def utf16_units(text):
    return len(text.encode("utf-16-le")) // 2


_APP_PLACE = f"below a {INSTALL_ROOT_ALLOWANCE}-character install folder's _internal\\app_backup"


def member_path_problems(relative, budget=MEMBER_PATH_BUDGET, place=_APP_PLACE,
                         max_depth=MAX_DEPTH):
    """Why a member at this relative path would not fit once installed: at
    most `budget` UTF-16 units where it goes (`place` says where), at most
    `max_depth` levels."""
    problems = []
    units = utf16_units(relative)
    if units > budget:
        problems.append(f"the path is too long for Windows: {units} UTF-16 units, at most "
                        f"{budget} fit {place}")
    depth = relative.count("/") + 1
    if depth > max_depth:
        problems.append(f"the path lies {depth} levels deep, more than {max_depth}")
    return problems


def _entry_kind(mode):
    if stat.S_ISLNK(mode):
        return "link"
    if stat.S_ISDIR(mode):
        return "folder"
    if stat.S_ISREG(mode):
        return "file"
    return "special"


def _text(raw_relative):
    """A relative path as text: exact for UTF-8 names (the only ones let through)."""
    return raw_relative.decode("utf-8", "backslashreplace")


class _Scan:
    """One walk of the payload, folder by folder from a list (not the call stack).

    Paths are bytes relative to the root, '/'-separated, so that every name is
    reached exactly whatever the locale, even one that is no UTF-8.
    """

    def __init__(self, root, keep_bytecode, path_problems):
        self.root = os.fsencode(root)
        self.keep_bytecode = keep_bytecode
        self.path_problems = path_problems
        self.members = []
        self.problems = []

    def run(self):
        pending = [b""]
        while pending:
            pending.extend(self._list_folder(pending.pop()))

    def _problem(self, raw_relative, message):
        self.problems.append(Problem(shown(_text(raw_relative)) or ".", message))

    def _on_disk(self, raw_relative):
        return os.path.join(self.root, raw_relative) if raw_relative else self.root

    def _list_folder(self, folder):
        """Takes in one folder's entries; returns its subfolders still to list."""
        try:
            names = sorted(os.listdir(self._on_disk(folder)))
        except OSError as e:
            self._problem(folder, f"cannot be listed: {e.strerror}")
            return []
        if not names and folder:
            self._add_member(folder, is_folder=True)
        prefix = folder + b"/" if folder else b""
        self._check_letter_case(prefix, names)
        subfolders = []
        for name in names:
            for message in name_problems(name):
                self._problem(prefix + name, message)
            if self._take_entry(prefix + name, name):
                subfolders.append(prefix + name)
        return subfolders

    def _check_letter_case(self, prefix, names):
        """Names of one folder that differ only in letter case are one on Windows."""
        groups = {}
        for name in names:
            groups.setdefault(_text(name).casefold(), []).append(name)
        for same in groups.values():
            if len(same) > 1:
                others = ", ".join(shown(_text(prefix + name)) for name in same[1:])
                self._problem(prefix + same[0], f"differs only in letter case from {others}")

    def _take_entry(self, path, name):
        """Takes in one entry; returns whether it is a folder to list."""
        try:
            mode = os.lstat(self._on_disk(path)).st_mode
        except OSError as e:
            self._problem(path, f"cannot be examined: {e.strerror}")
            return False
        kind = _entry_kind(mode)
        bytecode = (name == BYTECODE_FOLDER.encode() if kind == "folder"
                    else name.lower().endswith(BYTECODE_SUFFIX.encode()))
        if kind == "link":
            self._problem(path, "is a symbolic link; a payload holds only files and folders")
        elif kind == "special":
            self._problem(path, "is not a regular file or folder (a pipe, socket or device)")
        elif bytecode and not self.keep_bytecode:
            self._problem(path, "is compiled bytecode; remove it or pass --keep-bytecode")
        elif kind == "folder":
            return True
        else:
            self._add_member(path, is_folder=False)
        return False

    def _add_member(self, path, is_folder):
        name = _text(path)
        for message in self.path_problems(name):
            self._problem(path, message)
        self.members.append(Member(name + "/" if is_folder else name, self._on_disk(path)))


def _top_level_kind(root, name):
    try:
        return _entry_kind(os.lstat(os.path.join(root, name)).st_mode)
    except FileNotFoundError:
        return None


def _entry_script_problems(root):
    kind = _top_level_kind(root, ENTRY_SCRIPT)
    if kind is None:
        return [Problem(ENTRY_SCRIPT, "is missing: the entry script must be a regular file "
                        "at the top level")]
    if kind == "folder":
        return [Problem(ENTRY_SCRIPT, "is a folder: the entry script must be a regular file")]
    return []  # a link or special file is reported by the walk


def stated_version(settings):
    """The version the settings module's bytes state as the launcher reads it,
    or None when they state none."""
    found = _VERSION_ENTRY.search(settings)
    return found.group(1).decode("utf-8", "replace") if found else None


def _settings_version_problems(members, version):
    """The launcher takes the installed version from the settings module, whose
    name Windows matches in any letter case. A release whose payload names
    another version, or none the launcher can read, would be offered to the
    installed app again and again."""
    settings = None
    for member in members:
        if "/" in member.name or member.name.casefold() != SETTINGS_MODULE:
            continue
        try:
            text = input_files.read_regular(member.source, follow_links=False)
        except OSError as e:
            return [Problem(shown(member.name), f"cannot be read: {e.strerror}")]
        settings = member.name
        found = _VERSION_ENTRY.search(text)
        if found is None:
            if version == _VERSION_WITHOUT_ENTRY:
                return []
            return [Problem(shown(member.name),
                            "has no 'version': '…' entry in single quotes, so the launcher would "
                            f"take the installed app for version {_VERSION_WITHOUT_ENTRY} and "
                            "offer it this release again and again")]
        written = found.group(1).decode("utf-8", "backslashreplace")
        if written != version:
            return [Problem(shown(member.name),
                            f"says 'version': '{shown(written)}' but the release is version "
                            f"{shown(version)}; the installed app would be offered this release "
                            "again and again")]
    if settings is None and version != _VERSION_WITHOUT_ENTRY:
        return [Problem(SETTINGS_MODULE,
                        "is missing, so the launcher would take the installed app for version "
                        f"{_VERSION_WITHOUT_ENTRY} and offer it this release again and again")]
    return []


def scan_payload(root, version, keep_bytecode=False):
    """The archive members of the payload folder `root` and every problem found.

    Nothing is read but names, kinds and the settings module's text.
    """
    if not os.path.isdir(root):
        return Payload([], [Problem(shown(root), "is not a folder")])
    scan = scan_tree(root, keep_bytecode)
    problems = scan.problems + _entry_script_problems(root)
    problems += _settings_version_problems(scan.members, version)
    problems.sort(key=lambda p: (p.path, p.message))
    return Payload(scan.members, problems)


def scan_tree(root, keep_bytecode=False, path_problems=member_path_problems):
    """The members and problems of the folder `root` by the rules of every
    name, kind and letter case above; `path_problems(relative)` says why a
    member's path would not fit where it is installed."""
    scan = _Scan(root, keep_bytecode, path_problems)
    scan.run()
    members = sorted(scan.members, key=lambda m: m.name.encode("utf-8"))
    return Payload(members, sorted(scan.problems, key=lambda p: (p.path, p.message)))
