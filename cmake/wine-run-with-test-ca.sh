#!/usr/bin/env bash
# Runs one Windows test program under Wine (wine-run.sh) with a CA made for this
# run trusted the way WinHTTP trusts: through the system's store. Wine's crypt32
# fills that store from the host's /etc/ssl/certs/ca-certificates.crt when a
# process first verifies a certificate, and keeps it in the registry of the
# prefix's Wine server. So the program runs in a private mount namespace in which
# /etc/ssl/certs holds the test CA alone, with a Wine prefix of its own (PREFIX,
# not the other tests'): nothing outside the run trusts the CA, and the run
# trusts nothing else. The program finds the CA (ca.pem, ca.key) in the folder
# DAMSUL_SYSTEM_TEST_CA; where no namespace can be made (it takes root),
# DAMSUL_SYSTEM_TEST_CA_MISSING says why and the tests that need the CA skip.
set -euo pipefail

if (($# < 2)); then
  echo "usage: wine-run-with-test-ca.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
ca=$(mktemp -d)
trap 'rm -rf "$ca"' EXIT

if ! unshare --mount true 2>/dev/null; then
  export DAMSUL_SYSTEM_TEST_CA_MISSING="no private mount namespace here (unshare --mount needs root)"
  status=0
  "$here/wine-run.sh" "$@" || status=$?
  exit "$status"
fi

python3 "$here/../common/http/http_test_server.py" --make-ca "$ca"
mkdir "$ca/store"
cp "$ca/ca.pem" "$ca/store/ca-certificates.crt"
status=0
DAMSUL_SYSTEM_TEST_CA=$ca unshare --mount -- bash -c \
  'mount --bind "$DAMSUL_SYSTEM_TEST_CA/store" /etc/ssl/certs && exec "$0" "$@"' \
  "$here/wine-run.sh" "$@" || status=$?
exit "$status"
