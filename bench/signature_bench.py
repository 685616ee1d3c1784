#!/usr/bin/env python3
"""The cost of the patch signature check, on the 44 MB patch.

    python3 bench/signature_bench.py build/release/bench/patch_bench [--runs 7]

Serves the patch benchmark's medium archive (44 MB, 2,908 files) and its signature
from 127.0.0.1 and times patch_bench, alternately, on a fresh install without the
release key and on one with it (then the archive is hashed while it is written,
its ".sig" fetched and checked before extraction). Prints the medians and the
added cost in percent (goal: under 2 %).
"""
import base64
import pathlib
import shutil
import statistics
import subprocess

from bench_support import run_bench
from patch_bench import Server, Updater, make_archive


def signed_copy(archive, scratch):
    """Signs `archive` with a fresh key; returns the public key file."""
    key, public_key = scratch / "release.pem", scratch / "release.pub.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", str(key)], check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "pkey", "-in", str(key), "-pubout", "-out", str(public_key)],
                   check=True)
    der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", str(key), str(archive)],
                         check=True, stdout=subprocess.PIPE).stdout
    pathlib.Path(str(archive) + ".sig").write_text(base64.b64encode(der).decode() + "\n")
    return public_key


def measure(args, scratch):
    server = None
    try:
        (scratch / "tmp").mkdir()
        archive = scratch / "medium.zip"
        print("making the archive...", flush=True)
        make_archive(archive, 2_908)
        public_key = signed_copy(archive, scratch)
        server = Server(scratch, [archive, pathlib.Path(str(archive) + ".sig")])
        url = server.url(archive.name)
        updater = Updater(args.patch_bench, scratch)

        def run(signed):
            def with_key(root):
                if signed:
                    shutil.copy(public_key, root / "_internal" / "update_key.pem")
            return updater.run(url, prepare=with_key)[0]

        run(False)
        run(True)  # untimed, so that both find the same warm caches
        unsigned, signed = [], []
        for _ in range(args.runs):
            unsigned.append(run(False))
            signed.append(run(True))
        plain, checked = statistics.median(unsigned), statistics.median(signed)
        print(f"medium.zip without the key: {plain:.3f} s")
        print(f"medium.zip with the key:    {checked:.3f} s "
              f"(+{(checked / plain - 1) * 100:.1f} %, goal: under 2 %), "
              f"median of {args.runs} runs each")
    finally:
        if server:
            server.stop()


if __name__ == "__main__":
    run_bench(__doc__, "patch_bench", 7, measure)
