#!/usr/bin/env bash
# Runs one Windows test program under Wine (wine-run.sh) with a test CA trusted
# the way WinHTTP trusts: through the system's store. Wine's crypt32 fills that
# store from the host's /etc/ssl/certs/ca-certificates.crt and keeps it in the
# registry of the prefix's Wine server; a process that starts while another holds
# the store takes what that one put there. So the prefix (PREFIX, not the other
# tests') has a CA of its own, made with it and kept beside it (PREFIX.test-ca),
# and every program of the prefix runs in a private mount namespace whose
# /etc/ssl/certs holds that CA alone: nothing outside these runs trusts it, and
# they trust nothing else. The program finds the CA (ca.pem, ca.key) in the
# folder DAMSUL_SYSTEM_TEST_CA; where no namespace can be made (it takes root),
# DAMSUL_SYSTEM_TEST_CA_MISSING says why and the tests that need the CA skip.
set -euo pipefail

if (($# < 2)); then
  echo "usage: wine-run-with-test-ca.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
ca=$1.test-ca

if [[ ! -d /etc/ssl/certs ]]; then
  export DAMSUL_SYSTEM_TEST_CA_MISSING="this host has no /etc/ssl/certs to stand in for"
  exec "$here/wine-run.sh" "$@"
fi
if ! unshare --mount true 2>/dev/null; then
  export DAMSUL_SYSTEM_TEST_CA_MISSING="no private mount namespace here (unshare --mount takes root)"
  exec "$here/wine-run.sh" "$@"
fi

# Made once, by the first of the parallel tests; valid for as long as the prefix.
if [[ ! -f $ca/store/ca-certificates.crt ]]; then
  mkdir -p "$(dirname "$ca")"
  exec 9>"$ca.lock"
  flock 9
  if [[ ! -f $ca/store/ca-certificates.crt ]]; then
    rm -rf "$ca"
    mkdir -m 700 "$ca" "$ca/store"
    "$here/../common/http/make_test_ca.sh" "$ca" 3650
    cp "$ca/ca.pem" "$ca/store/ca-certificates.crt.tmp"
    mv "$ca/store/ca-certificates.crt.tmp" "$ca/store/ca-certificates.crt"
  fi
  flock -u 9
  exec 9>&-
fi

export DAMSUL_SYSTEM_TEST_CA=$ca
exec unshare --mount -- bash -c 'mount --bind "$DAMSUL_SYSTEM_TEST_CA/store" /etc/ssl/certs && exec "$0" "$@"' \
  "$here/wine-run.sh" "$@"
