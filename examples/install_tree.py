"""Lays out an install tree: the recipe of the demo tree and of the end-to-end tests.

    <root>/DamsulStudio.exe
    <root>/DamsulUpdater.exe          (when built)
    <root>/_internal/                 the runtime folder
    <root>/_internal/app/             the app payload
    <root>/_internal/damsul_webui/    the web-app framework
    <root>/_internal/update_key.pem   the release key's public half (when given): the
                                      install takes only patches signed with it
    <root>/_internal/<runtime library>, lib/python3.11, lib/python3/dist-packages
                                      links to the system's runtime (POSIX port)
"""

import argparse
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(HERE)

RUNTIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0"
STDLIB = "/usr/lib/python3.11"
DIST_PACKAGES = "/usr/lib/python3/dist-packages"


def link_runtime(internal, runtime_library=RUNTIME_LIBRARY):
    """Makes the system's runtime appear inside the runtime folder, the way an
    installation carries its own."""
    os.symlink(runtime_library, os.path.join(internal, os.path.basename(runtime_library)))
    os.makedirs(os.path.join(internal, "lib", "python3"), exist_ok=True)
    os.symlink(STDLIB, os.path.join(internal, "lib", "python3.11"))
    os.symlink(DIST_PACKAGES, os.path.join(internal, "lib", "python3", "dist-packages"))


def make_install_tree(root, launcher, updater=None, app=None, framework=None, runtime=True,
                      update_key=None):
    """Creates the tree at `root` (which must not exist). `app` is a folder to copy
    as the app payload, or None for an install without app; `update_key` a release
    key's public half (PEM) to install, or None for an install that asks for no
    signature."""
    internal = os.path.join(root, "_internal")
    os.makedirs(internal)
    if update_key:
        shutil.copyfile(update_key, os.path.join(internal, "update_key.pem"))
    shutil.copy2(launcher, os.path.join(root, "DamsulStudio.exe"))
    if updater:
        shutil.copy2(updater, os.path.join(root, "DamsulUpdater.exe"))
    shutil.copytree(framework or os.path.join(SOURCE_ROOT, "launcher", "framework", "damsul_webui"),
                    os.path.join(internal, "damsul_webui"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    if app:
        shutil.copytree(app, os.path.join(internal, "app"),
                        ignore=shutil.ignore_patterns("__pycache__"))
    if runtime:
        link_runtime(internal)
    return root


def processes_of(root, program="DamsulStudio.exe"):
    """Ids of the running processes of the tree's `program` (POSIX port: /proc)."""
    exe = os.path.join(str(root), program)
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == exe:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", help="folder to create (removed first when it exists)")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--updater")
    parser.add_argument("--app", default=os.path.join(HERE, "app"))
    parser.add_argument("--update-key", metavar="PUBLIC.pem",
                        help="the release key's public half (damsul_publish.py keygen)")
    args = parser.parse_args()
    if os.path.lexists(args.root):
        shutil.rmtree(args.root)
    make_install_tree(args.root, args.launcher, args.updater, args.app,
                      update_key=args.update_key)
    print(args.root)


if __name__ == "__main__":
    sys.exit(main())
