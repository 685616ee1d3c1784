#!/bin/sh
# Makes a test CA in FOLDER: ca.pem (its certificate) and ca.key, valid for DAYS
# (2 unless given). The test server signs its certificates with it
# (http_test_server.py), and the Windows tests' runner puts one in the system's
# store (cmake/wine-run-with-test-ca.sh).
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: make_test_ca.sh FOLDER [DAYS]" >&2
  exit 2
fi
cd "$1"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout ca.key -out ca.pem -days "${2:-2}" -subj "/CN=Damsul Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
