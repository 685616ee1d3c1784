"""The sample payload's speech worker: echoes its arguments and succeeds."""

import sys


def worker_main(args):
    print("whisper worker arguments: %s" % " ".join(args))
    sys.stdout.flush()
    return 0
