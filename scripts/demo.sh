#!/usr/bin/env bash
# Sets up a fresh machine, builds the programs, lays out a demo install tree in
# demo/ and starts the launcher on it. The web UI's address appears on the
# console; Ctrl+C ends the launcher.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset release
cmake --build --preset release --target DamsulStudio
updater=build/release/updater/DamsulUpdater.exe
/usr/bin/python3 examples/install_tree.py demo \
  --launcher build/release/launcher/DamsulStudio.exe \
  $([[ -f $updater ]] && echo "--updater $updater")

exec demo/DamsulStudio.exe
