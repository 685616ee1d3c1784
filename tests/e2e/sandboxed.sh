#!/usr/bin/env bash
# Runs the command in namespaces of its own where the system allows them:
# - processes: natively the updater ends every DamsulStudio.exe it can see, and
#   must see none of the other tests' (nor anything else on the machine);
# - the network, with a loopback of its own: the web UI's fixed ports (8502,
#   8510-8529) and the bridge's (47789) then hold no other program's sockets or
#   closed connections, so a test can expect the very port. DAMSUL_PRIVATE_NETWORK=1
#   tells it so.
if unshare --pid --fork --mount-proc --net ip link set lo up 2>/dev/null; then
  exec unshare --pid --fork --mount-proc --net \
    sh -c 'ip link set lo up && DAMSUL_PRIVATE_NETWORK=1 exec "$@"' sandboxed "$@"
fi
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc "$@"
fi
exec "$@"
