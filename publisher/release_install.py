"""Install files: files for the install root and its runtime folder that a
release carries beside the app, so that the launcher, the updater, the runtime
and the release key can be replaced by an update.

They lie below the archive's top-level folder `_install/`, each at its path
relative to the install root (`_install/DamsulStudio.exe`,
`_install/_internal/python311.dll`); everything else at the top level is the
app, as in every release. The updater stages each file beside its target as
`{name}.new`, exchanges them by renames and keeps the old one as `{name}.old`
until the new app and the new files are all in place. So no install file may
be, or lie below, a name the install tree keeps for itself: the app folder and
the folders of its swap (`_internal/app*`), the state files, the keep folders
of downloads, the exchange's own manifest, or a staged or kept name. Windows
matches names in any letter case, and so do these rules.
"""

import dataclasses
import os

import payload_check
import release_key_rotation

FOLDER = "_install"
PREFIX = FOLDER + "/"
RUNTIME_FOLDER = "_internal"
KEY_FILE = RUNTIME_FOLDER + "/update_key.pem"
KEY_MEMBER = PREFIX + KEY_FILE
STAGED_SUFFIX = ".new"
KEPT_SUFFIX = ".old"

# The runtime folder's own names: (the name, or a prefix when it ends with '*',
# what the install keeps there).
_RUNTIME_NAMES = [
    ("UPDATE_PENDING", "the marker of a pending update"),
    ("applied_version", "the record of the highest version applied"),
    ("_updater.log", "the updater's log"),
    ("update.lock", "the install's lock"),
    ("download_*", "a keep folder of an unfinished download"),
    ("install_exchange*", "the manifest of an install-file exchange"),
    ("_upd_probe_*", "the updater's probe folder"),
    ("app*", "the app folder and the folders of its swap"),  # after applied_version
]

# The longest install path once installed: an install folder of up to 100
# characters, a separator, the path and the staged suffix, within MAX_PATH.
PATH_BUDGET = (payload_check.MAX_PATH_UNITS - payload_check.INSTALL_ROOT_ALLOWANCE - len("\\")
               - len(STAGED_SUFFIX))
_PATH_PLACE = (f"below a {payload_check.INSTALL_ROOT_ALLOWANCE}-character install folder, "
               f"{STAGED_SUFFIX} included")
# `_install/` is one more level in the archive, whose reader takes MAX_DEPTH.
MAX_DEPTH = payload_check.MAX_DEPTH - 1


@dataclasses.dataclass(frozen=True)
class InstallFiles:
    members: list  # payload_check.Member below PREFIX, in the order of their names' UTF-8 bytes
    new_key: object = None  # the public key carried as the new release key


def is_install_member(name):
    return name.startswith(PREFIX)


def path_problems(relative):
    """Why an install file at this path would not fit once installed."""
    return payload_check.member_path_problems(relative, PATH_BUDGET, _PATH_PLACE, MAX_DEPTH)


def _runtime_name_problem(name):
    folded = name.casefold()
    for reserved, what in _RUNTIME_NAMES:
        stem = reserved.rstrip("*").casefold()
        if folded == stem or (reserved.endswith("*") and folded.startswith(stem)):
            return (f"{RUNTIME_FOLDER}/{reserved} is {what}, which the install keeps for itself; "
                    "no install file goes there")
    return None


def reserved_problems(relative, key_allowed=False):
    """Why an install file may not have this path (relative to the install
    root, '/'-separated): it would take a name the install tree keeps."""
    parts = relative.split("/")
    folded = [part.casefold() for part in parts]
    problems = []
    if folded[0] == RUNTIME_FOLDER.casefold():
        if len(parts) == 1:
            problems.append(f"{RUNTIME_FOLDER} is the runtime folder; install files go below it")
        elif problem := _runtime_name_problem(parts[1]):
            problems.append(problem)
        elif not key_allowed and relative.casefold() == KEY_FILE.casefold():
            problems.append("the release key travels only with --new-public-key, which checks it")
    if any(part.endswith((STAGED_SUFFIX, KEPT_SUFFIX)) for part in folded):
        problems.append(f"a name ends with {STAGED_SUFFIX} or {KEPT_SUFFIX}: the updater stages "
                        "and keeps such names beside a file it replaces")
    return problems


def payload_problems(members):
    """The app payload may not hold the install files' folder at its top level:
    its contents would be taken for install files."""
    found = sorted({m.name.split("/", 1)[0] for m in members
                    if m.name.split("/", 1)[0].casefold() == FOLDER.casefold()})
    return [payload_check.Problem(payload_check.shown(name),
                                  f"is, in any letter case, the folder of a release's install "
                                  f"files ({PREFIX}); the app may not hold it at its top level")
            for name in found]


def _shown_below(folder, problem):
    where = payload_check.shown(folder)
    path = where if problem.path == "." else os.path.join(where, problem.path)
    return f"{path}: {problem.message}"


def scan(install_dir, problems):
    """The install files of the folder `install_dir` as archive members; every
    reason to refuse them is added to `problems`. Empty folders are passed over."""
    if not os.path.isdir(install_dir):
        problems.append(f"--install {install_dir}: is not a folder")
        return []
    tree = payload_check.scan_tree(install_dir, keep_bytecode=True, path_problems=path_problems)
    problems += [_shown_below(install_dir, p) for p in tree.problems]
    files = [m for m in tree.members if not m.is_folder]
    for member in files:
        problems += [_shown_below(install_dir, payload_check.Problem(
            payload_check.shown(member.name), message)) for message in reserved_problems(
            member.name)]
    if not files and not tree.problems:
        problems.append(f"--install {install_dir}: holds no files")
    return [dataclasses.replace(m, name=PREFIX + m.name) for m in files]


def collect(install_dir, new_key_path, problems):
    """The install files of `--install` and `--new-public-key` (either may be
    None); every reason to refuse them is added to `problems`."""
    members = scan(install_dir, problems) if install_dir is not None else []
    new_key = None
    if new_key_path is not None:
        new_key, data = release_key_rotation.read_new_key(new_key_path, problems)
        if data is not None:
            members.append(payload_check.Member(KEY_MEMBER, b"", data))
    members.sort(key=lambda m: m.name.encode("utf-8"))
    return InstallFiles(members, new_key)


def _letter_case_problems(paths):
    """Paths that Windows takes for one: the same once letter case is folded,
    the folders along them included."""
    spellings = {}
    for path in paths:
        parts = path.split("/")
        for end in range(1, len(parts) + 1):
            prefix = "/".join(parts[:end])
            spellings.setdefault(prefix.casefold(), set()).add(prefix)
    problems = []
    for same in spellings.values():
        if len(same) > 1:
            first, *others = sorted(same)
            problems.append(f"{payload_check.shown(first)} differs only in letter case from "
                            f"{', '.join(payload_check.shown(other) for other in others)}")
    return sorted(problems)


def _member_name_problems(relative):
    problems = []
    for part in relative.split("/"):
        if part == "":
            problems.append("an empty name")
        problems += payload_check.name_problems(part.encode("utf-8", "surrogatepass"))
    return problems + path_problems(relative) + reserved_problems(relative, key_allowed=True)


def archive_problems(names):
    """Why the `_install/` members of an archive's names (as a ZIP reader lists
    them) are not install files as the publisher writes them: one line each."""
    problems, files = [], []
    for name in names:
        top = name.split("/", 1)[0]
        if top != FOLDER and top.casefold() == FOLDER.casefold():
            problems.append(f"member {payload_check.shown(name)}: its top-level folder differs "
                            f"only in letter case from {FOLDER}")
        if not is_install_member(name):
            continue
        relative = name[len(PREFIX):]
        if relative == "" or relative.endswith("/"):
            problems.append(f"member {payload_check.shown(name)}: a folder entry; install files "
                            "are files only")
            continue
        files.append(relative)
        problems += [f"member {payload_check.shown(name)}: {problem}"
                     for problem in _member_name_problems(relative)]
    problems += [f"{PREFIX}{problem}" for problem in _letter_case_problems(files)]
    return problems
