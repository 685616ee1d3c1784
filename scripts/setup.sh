#!/usr/bin/env bash
# Installs every Debian package that the builds and tests need. Idempotent;
# runs as root with no standard input on a fresh Debian 12 machine.
set -euo pipefail

PACKAGES=(
  # native build
  build-essential cmake ninja-build pkg-config clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libcurl4-openssl-dev nlohmann-json3-dev
  # the POSIX port's process tools (ps, kill, pkill, pgrep), also run by its tests
  procps
  # the end-to-end test that kills the updater between two of its system calls
  strace
  # the end-to-end tests' private loopback (ip link set lo up in a new network namespace)
  iproute2
  # the ZIP reader's fuzzer, and the archive tools that made its test archives
  clang libclang-rt-14-dev zip unzip
  # the loopback test server's certificates, the system's trust store, and the
  # download benchmark's reference client
  openssl ca-certificates curl
  # patch signatures natively (libcrypto), and the release publisher command
  libssl-dev python3-cryptography
  # Windows build and its test runner
  mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
  # script runtime, sample payload and its tests
  libpython3.11 python3 python3-flask python3-certifi
  # end-to-end checks in a real browser
  chromium
  # Hangul for the demo page on a fresh desktop (fc-list :lang=ko lists it)
  fonts-noto-cjk
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "setup: missing packages (${missing[*]}); run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi
echo "setup: all packages present"
