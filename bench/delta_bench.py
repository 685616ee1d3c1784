#!/usr/bin/env python3
"""Deltas on the medium shape: their bytes, and building an app from one beside
the full archive's pipeline.

    python3 bench/delta_bench.py build/release/bench/delta_build_bench \\
        build/release/bench/patch_bench [--runs 5]

Makes the medium shape's app (2,908 files, bench/patch_bench.py) as release
1.0.0 and, from it, three releases that each change files (the contents of
every n-th file, text and data alike), add one file and remove one:
  one:  1 file changed;
  1%:   29 files changed;
  10%:  291 files changed;
and publishes each with the publisher beside 1.0.0 (its delta from 1.0.0).
For each it prints:
  - the delta's bytes beside its goal: at most the deflated size of the changed
    and added files (as the full archive holds them), plus the manifest, plus
    16 KiB;
  - in alternating runs after one untimed run of each, on an install of 1.0.0:
    patch_bench given the delta's address (the updater's whole pipeline from
    its start to the swapped app: download from loopback, checks, the new app
    built from the installed one and the delta, flush, swap) and given the full
    archive's (download, checks, extraction, flush, swap); their medians, the
    ratio (goal: at most 0.8) and the delta pipeline's peak memory (goal: at
    most 16 MiB); and the building alone (delta_build_bench: the manifest read
    and checked, every file copied or extracted with its digest checked, a
    flush) with its peak memory.
"""
import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import time
import zipfile

import bench_support
import patch_bench

HERE = pathlib.Path(__file__).resolve().parent
PUBLISHER = HERE.parent / "publisher" / "damsul_publish.py"
FILES = 2_908
CHANGES = {"one": 1, "1%": 29, "10%": 291}


def write_payload(folder, version, changed=0):
    """The medium shape's app at `version`, with the contents of `changed` of
    its files made anew, one file added and one removed when changed > 0."""
    shutil.rmtree(folder, ignore_errors=True)
    members = list(patch_bench.shape_members(FILES))
    rng = random.Random(version)
    step = len(members) // changed if changed else 0
    for place in range(changed):
        name, data = members[place * step]
        members[place * step] = (name, rng.randbytes(len(data)) if name.endswith(".bin")
                                 else data[::-1])
    if changed:
        members.pop()
        members.append(("pkg/added.py", b"ADDED = True\n" * 200))
    members += [("main.py", b"print('patched')\n"),
                ("config.py", f"CONFIG = {{'version': '{version}'}}\n".encode())]
    for name, data in members:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return dict(members)


def publish(payload, version, out, key):
    subprocess.run([sys.executable, str(PUBLISHER), "publish", str(payload), "--version", version,
                    "--base-url", "http://127.0.0.1:1/", "--key", str(key), "--out", str(out),
                    "--deltas", "1"], check=True, stdout=subprocess.DEVNULL)


def bound(archive, delta, base_files, new_files):
    """The goal for the delta's bytes: the deflated sizes of the files whose
    contents the base lacks, the manifest, 16 KiB."""
    base_contents = set(base_files.values())
    with zipfile.ZipFile(archive) as full, zipfile.ZipFile(delta) as d:
        deflated = sum(full.getinfo(name).compress_size for name, data in new_files.items()
                       if data not in base_contents)
        manifest = d.getinfo("delta.json").file_size
    return deflated + manifest + 16 * 1024, deflated, manifest


def build_run(tool, delta, base, target):
    shutil.rmtree(target, ignore_errors=True)
    os.sync()
    start = time.perf_counter()
    run = subprocess.run([str(tool), str(delta), str(base), str(target)], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - start
    assert run.returncode == 0, run.stderr
    return took, patch_bench.peak_kib(run.stdout.split("\n")[1])


def measure(args, scratch):
    (scratch / "tmp").mkdir()
    key = scratch / "key.pem"
    subprocess.run([sys.executable, str(PUBLISHER), "keygen", "--private-key", str(key),
                    "--public-key", str(scratch / "key.pub.pem"), "--no-passphrase"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    base = scratch / "base"
    base_files = write_payload(base, "1.0.0")
    releases = {}
    for number, (label, changed) in enumerate(CHANGES.items(), start=1):
        version = f"1.0.{number}"
        out = scratch / f"release-{number}"
        publish(base, "1.0.0", out, key)
        new_files = write_payload(scratch / "new", version, changed)
        publish(scratch / "new", version, out, key)
        releases[label] = (version, out, new_files)
    server = patch_bench.Server(scratch, [])
    for label, (version, out, _) in releases.items():
        for name in (f"app-{version}.zip", f"app-1.0.0-to-{version}.delta.zip"):
            os.link(out / name, server.state / "files" / name)
    updater = patch_bench.Updater(args.patch_bench, scratch)

    def install_base(root):
        shutil.rmtree(root / "_internal" / "app")
        shutil.copytree(base, root / "_internal" / "app")

    print(f"medium shape, median of {args.runs} alternating runs (load average before: "
          f"{os.getloadavg()[0]:.2f}):", flush=True)
    try:
        for label, (version, out, new_files) in releases.items():
            delta = out / f"app-1.0.0-to-{version}.delta.zip"
            goal, deflated, manifest = bound(out / f"app-{version}.zip", delta, base_files,
                                             new_files)
            size = delta.stat().st_size

            def pipeline(name):
                return patch_bench.with_server(
                    server, name, lambda url: updater.run(url, prepare=install_base))

            runs = {
                "delta": lambda: pipeline(delta.name),
                "full": lambda: pipeline(f"app-{version}.zip"),
                "building": lambda: build_run(args.delta_build_bench, delta, base,
                                              scratch / "built"),
            }
            for run in runs.values():
                run()
            times = {name: [] for name in runs}
            peaks = {name: [] for name in runs}
            for _ in range(args.runs):
                for name, run in runs.items():
                    took, peak = run()
                    times[name].append(took)
                    peaks[name].append(peak)
            median = {name: statistics.median(times[name]) for name in runs}
            print(f"  {label:<4} delta {size:>10,} B (goal {goal:>10,} B: deflated {deflated:,} "
                  f"+ manifest {manifest:,} + 16 KiB; full archive "
                  f"{(out / f'app-{version}.zip').stat().st_size:,} B)\n"
                  f"       delta pipeline {median['delta']:.3f} s   full pipeline "
                  f"{median['full']:.3f} s   ratio {median['delta'] / median['full']:.2f}   "
                  f"peak memory {max(peaks['delta']) / 1024:.1f} MiB\n"
                  f"       building alone {median['building']:.3f} s   peak memory "
                  f"{max(peaks['building']) / 1024:.1f} MiB", flush=True)
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("delta_build_bench", type=pathlib.Path)
    parser.add_argument("patch_bench", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    with bench_support.scratch_folder("delta_bench") as scratch:
        measure(args, scratch)


if __name__ == "__main__":
    main()
