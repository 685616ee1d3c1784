#!/usr/bin/env bash
# Sets up a fresh machine, builds both targets and runs every test: natively with
# the sanitizers (and the ZIP reader's fuzzer for a minute), and the Windows build
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake --preset native
cmake --build --preset native
ctest --preset native
# The ZIP reader's fuzzer, for a bounded time.
scripts/fuzz_zip.sh 60

cmake --preset windows
cmake --build --preset windows
status=0
ctest --preset windows || status=$?
# Leave no Wine server behind (the build's prefix and the suites' own).
for prefix in build/windows/wineprefix*/; do
  WINEPREFIX="$PWD/$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
done
exit "$status"
