#!/usr/bin/env bash
# Runs the command in a process namespace of its own where the system allows one:
# natively the updater ends every DamsulStudio.exe it can see, and must see none
# of the other tests' (nor anything else on the machine).
if unshare --pid --fork --mount-proc true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc "$@"
fi
exec "$@"
