#!/usr/bin/env python3
"""Assembles the Windows install tree that users unpack, as one ZIP archive:

    <folder>/DamsulStudio.exe, DamsulUpdater.exe     the Windows build's programs
    <folder>/_internal/                              the runtime folder given, and in it
    <folder>/_internal/damsul_webui/                 the web-app framework
    <folder>/_internal/update_key.pem                the release key's public half
    <folder>/_internal/app/                          the app payload

The Windows runtime folder (the runtime library python311.dll, its standard
library and packages) cannot be fetched here and is given by path. Every member
is checked before anything is written, and the archive is written under a
temporary name and renamed into place whole.
"""

import argparse
import os
import shutil
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE_ROOT, "examples"))

from install_tree import make_install_tree  # noqa: E402

RUNTIME_LIBRARY = "python311.dll"
# What the install tree itself puts into the runtime folder, or keeps there for
# updates: a runtime folder that carries any of them is not a runtime folder.
TREE_NAMES = {"app", "app_upd", "app_bak", "app_new", "update_pending", "damsul_webui",
              "update_key.pem", "applied_version", "update_channel", "install_id",
              "_updater.log", "update.lock", "_install", "install_exchange"}
# Archive members get one fixed time: the same inputs give the same archive.
MEMBER_TIME = (2026, 1, 1, 0, 0, 0)


class RefusedInput(Exception):
    pass


def windows_program(path, name):
    """Refuses anything but a Windows (PE) program."""
    try:
        with open(path, "rb") as f:
            head = f.read(2)
    except OSError as e:
        raise RefusedInput("%s: cannot read %s (%s)" % (name, path, e.strerror)) from None
    if head != b"MZ":
        raise RefusedInput("%s: %s is not a Windows program" % (name, path))


def runtime_folder(path):
    if not os.path.isdir(path):
        raise RefusedInput("--runtime: %s is not a folder" % path)
    if not os.path.isfile(os.path.join(path, RUNTIME_LIBRARY)):
        raise RefusedInput("--runtime: %s holds no %s" % (path, RUNTIME_LIBRARY))
    clashes = sorted(n for n in os.listdir(path) if n.lower() in TREE_NAMES)
    if clashes:
        raise RefusedInput("--runtime: %s holds names of the install tree: %s"
                           % (path, ", ".join(clashes)))
    for folder, dirs, files in os.walk(path):
        for name in dirs + files:
            if os.path.islink(os.path.join(folder, name)):
                raise RefusedInput("--runtime: %s is a link" % os.path.join(folder, name))


def public_key(path):
    try:
        with open(path, "rb") as f:
            text = f.read()
    except OSError as e:
        raise RefusedInput("--update-key: cannot read %s (%s)" % (path, e.strerror)) from None
    if b"-----BEGIN PUBLIC KEY-----" not in text or b"PRIVATE KEY" in text:
        raise RefusedInput("--update-key: %s is not a public key (PEM)" % path)


def app_payload(path):
    if not os.path.isfile(os.path.join(path, "main.py")):
        raise RefusedInput("--app: %s has no main.py at its top level" % path)


def check_inputs(args):
    """Every reason to refuse, so that one run names them all."""
    reasons = []
    for check in (lambda: windows_program(args.launcher, "--launcher"),
                  lambda: windows_program(args.updater, "--updater"),
                  lambda: runtime_folder(args.runtime),
                  lambda: public_key(args.update_key),
                  lambda: app_payload(args.app)):
        try:
            check()
        except RefusedInput as e:
            reasons.append(str(e))
    if "/" in args.folder or "\\" in args.folder or args.folder in ("", ".", ".."):
        reasons.append("--folder: %r is not a folder name" % args.folder)
    return reasons


def write_archive(tree, folder, output):
    """The tree under `folder/`, members sorted, as `output` (written whole or not at all)."""
    fd, partial = tempfile.mkstemp(prefix=".partial-", dir=os.path.dirname(os.path.abspath(output)))
    os.close(fd)
    try:
        with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
            for here, dirs, files in os.walk(tree):
                dirs.sort()
                for name in sorted(files):
                    path = os.path.join(here, name)
                    member = zipfile.ZipInfo(
                        folder + "/" + os.path.relpath(path, tree).replace(os.sep, "/"),
                        MEMBER_TIME)
                    member.compress_type = zipfile.ZIP_DEFLATED
                    member.external_attr = 0o644 << 16
                    with open(path, "rb") as f:
                        archive.writestr(member, f.read())
        os.replace(partial, output)
    except BaseException:
        os.unlink(partial)
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", help="the ZIP archive to write")
    parser.add_argument("--launcher", required=True, help="the Windows build's DamsulStudio.exe")
    parser.add_argument("--updater", required=True, help="the Windows build's DamsulUpdater.exe")
    parser.add_argument("--runtime", required=True,
                        help="a Windows runtime folder holding %s" % RUNTIME_LIBRARY)
    parser.add_argument("--update-key", required=True, metavar="PUBLIC.pem",
                        help="the release key's public half (damsul_publish.py keygen)")
    parser.add_argument("--app", default=os.path.join(SOURCE_ROOT, "examples", "app"),
                        help="the app payload (default: the sample app)")
    parser.add_argument("--folder", default="DamsulStudio",
                        help="the archive's one top-level folder (default: DamsulStudio)")
    args = parser.parse_args(argv)
    reasons = check_inputs(args)
    if reasons:
        for reason in reasons:
            print("refused: " + reason, file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory(prefix="damsul_install_") as scratch:
        tree = os.path.join(scratch, "tree")
        make_install_tree(tree, args.launcher, updater=args.updater, app=args.app,
                          runtime=False, update_key=args.update_key)
        shutil.copytree(args.runtime, os.path.join(tree, "_internal"), dirs_exist_ok=True)
        write_archive(tree, args.folder, args.output)
    print(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
