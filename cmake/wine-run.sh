#!/usr/bin/env bash
# Runs one Windows program under Wine: CTest's emulator for the Windows build,
# and the end-to-end tests' way of starting the real .exe files.
#
# The Wine prefix (normally inside the build folder) is created on first use,
# without display, installer dialogs or debug noise.
set -euo pipefail

if (($# < 2)); then
  echo "usage: wine-run.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
export WINEPREFIX=$1
shift
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine reads Linux file names in the locale's character set: with a UTF-8 one,
# names such as an install under a Hangul user name reach the program whole.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

# The 64-bit loader itself: the `wine` front script would nag about wine32.
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine || true)
if [[ -z $wine ]]; then
  echo "wine-run: Wine is not installed; run scripts/setup.sh first" >&2
  exit 127
fi

# Creating the prefix takes seconds; parallel tests wait for the first one.
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    if ! "$wine" wineboot --init >"$WINEPREFIX.init.log" 2>&1 || ! "$(dirname "$wine")/wineserver" -w; then
      echo "wine-run: Wine could not create its prefix at $WINEPREFIX:" >&2
      cat "$WINEPREFIX.init.log" >&2
      exit 125
    fi
  fi
  flock -u 9
  exec 9>&-
fi

# Keep the Wine server up between the many short test processes.
"$(dirname "$wine")/wineserver" -p 15 </dev/null >/dev/null 2>&1 || true

# A Wine program's output goes through files: the services that Wine starts
# beside the first program of a server inherit its standard streams and outlive
# it, and a caller reading a pipe would wait for them.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
"$wine" "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
