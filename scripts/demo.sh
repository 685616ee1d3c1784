#!/usr/bin/env bash
# Sets up a fresh machine, builds the programs, lays out a demo install tree in
# demo/ and starts the launcher on it. The web UI's address appears on the
# console; Ctrl+C ends the launcher.
#
#   scripts/demo.sh          the launcher on the demo tree
#   scripts/demo.sh update   one update of the running app from a local patch
#                            server: the app's bridge starts the updater, which
#                            swaps version 2.0.0 in and starts the app again
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset release
cmake --build --preset release --target DamsulStudio DamsulUpdater
/usr/bin/python3 examples/install_tree.py demo \
  --launcher build/release/launcher/DamsulStudio.exe \
  --updater build/release/updater/DamsulUpdater.exe

if [[ ${1:-} == update ]]; then
  exec /usr/bin/python3 examples/demo_update.py demo
fi
exec demo/DamsulStudio.exe
