#!/usr/bin/env bash
# Sets up a fresh machine, builds the programs, lays out a demo install tree in
# demo/ and starts the launcher on it. The web UI's address appears on the
# console; Ctrl+C ends the launcher.
#
#   scripts/demo.sh          the launcher on the demo tree
#   scripts/demo.sh update   one update of the running app from a local patch
#                            server: version 2.0.0 published and signed with the
#                            publisher, the app's bridge starts the updater with
#                            --stage-first, which checks the signature and unpacks
#                            the patch while the app runs, then swaps it in and
#                            starts the app again; Ctrl+C ends everything the
#                            demo started
#
# The demo tree carries the public half of a release key made for each run
# (build/demo_release_key/, without a passphrase: a key for the demo only).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset release
cmake --build --preset release --target DamsulStudio DamsulUpdater

key=build/demo_release_key
rm -rf "$key"
mkdir -m 700 "$key"
publisher/damsul_publish.py keygen --no-passphrase \
  --private-key "$key/release.pem" --public-key "$key/release.pub.pem" </dev/null
/usr/bin/python3 examples/install_tree.py demo \
  --launcher build/release/launcher/DamsulStudio.exe \
  --updater build/release/updater/DamsulUpdater.exe \
  --update-key "$key/release.pub.pem"

if [[ ${1:-} == update ]]; then
  exec /usr/bin/python3 examples/demo_update.py demo --key "$key/release.pem"
fi
exec demo/DamsulStudio.exe
