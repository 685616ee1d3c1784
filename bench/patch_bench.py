#!/usr/bin/env python3
"""The patch download and application, beside the standard tools.

    python3 bench/patch_bench.py build/release/bench/patch_bench [--runs 5]

Makes a patch archive of about 48 MB holding about 3,000 files (Python-like text
and incompressible data, half each), serves it from 127.0.0.1 with the tests'
server (common/http/http_test_server.py), and times, alternately in one
run:
  - patch_bench: apply_patch on a fresh install (download and CRC check, space
    check, extraction with CRC check, swap by renames);
  - curl -o, then unzip -tq, then unzip -q of the same archive.
Prints the medians and their ratio (goal: at most 1.1), then the peak memory
(maximum resident set) of patch_bench for this archive and for one of about
480 MB with the same number of files (goal: under 16 MB for both), and for two
hostile shapes: 20 chains of 1,948 nested folders (refused as damaged) and 100,000
tiny members. Archives and scratch files live in a folder of the system's
temporary folder, removed at the end.
"""
import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SERVER = HERE.parent / "common" / "http" / "http_test_server.py"
FILES = 3000


def make_archive(path, scale):
    """About 48 MB times `scale`; the same content for the same scale."""
    rng = random.Random(scale)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz_", k=rng.randint(2, 10)))
             for _ in range(3000)]
    text = b" ".join(rng.choices(words, k=400_000)).replace(b"e ", b"e\n    ")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('patched')\n")
        for i in range(FILES - 1):
            size = rng.randint(7_000, 34_500) * scale
            if i % 2:
                data = rng.randbytes(size)
                name = f"data/set{i % 40}/blob{i}.bin"
            else:
                start = rng.randint(0, len(text) - 40_000)
                data = (text[start:] * (1 + size // len(text)))[:size]
                name = f"pkg/mod{i % 60}/file{i}.py"
            archive.writestr(name, data)


def make_nested_archive(path, chains=20, depth=1948):
    """The entry script, and files at the end of long chains of nested folders."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('patched')\n")
        for chain in range(chains):
            archive.writestr(f"c{chain}/" + "a/" * (depth - 1) + "f.txt", "x")


def make_many_members_archive(path, members=100_000):
    """The entry script and tiny files, 1,000 to a folder."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('patched')\n")
        for i in range(members):
            archive.writestr(f"pkg{i // 1000}/m{i}.py", f"x = {i}\n")


class Server:
    def __init__(self, scratch, archives):
        self.state = scratch / "server"
        (self.state / "files").mkdir(parents=True)
        for archive in archives:
            os.link(archive, self.state / "files" / archive.name)
        self.process = subprocess.Popen([sys.executable, str(SERVER), str(self.state)])
        while not (self.state / "port").exists():
            time.sleep(0.05)
        self.port = int((self.state / "port").read_text())

    def url(self, name):
        return f"http://127.0.0.1:{self.port}/file/{name}"

    def stop(self):
        (self.state / "stop").write_text("")
        self.process.wait()




def fresh_install(scratch):
    root = scratch / "install"
    shutil.rmtree(root, ignore_errors=True)
    (root / "_internal" / "app").mkdir(parents=True)
    (root / "_internal" / "app" / "main.py").write_text("print('old')\n")
    return root


def updater_run(tool, url, scratch, expect_patched=True, prepare=None):
    root = fresh_install(scratch)
    if prepare:
        prepare(root)
    environment = dict(os.environ, TMPDIR=str(scratch / "tmp"))
    start = time.perf_counter()
    run = subprocess.run([str(tool), url, str(root)], env=environment, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    took = time.perf_counter() - start
    assert (run.returncode == 0) == expect_patched, run.stderr
    patched = (root / "_internal" / "app" / "main.py").read_text() == "print('patched')\n"
    assert patched == expect_patched
    return took, run.stdout.split("\n")[1]


def tools_run(url, scratch):
    target = scratch / "tools"
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir()
    archive = target / "patch.zip"
    start = time.perf_counter()
    subprocess.run(["curl", "-sSf", "-o", str(archive), url], check=True)
    subprocess.run(["unzip", "-tq", str(archive)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["unzip", "-q", str(archive), "-d", str(target / "app")], check=True)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("patch_bench", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="damsul_patch_bench_"))
    server = None
    try:
        (scratch / "tmp").mkdir()
        small, large = scratch / "patch48.zip", scratch / "patch480.zip"
        nested, many = scratch / "nested.zip", scratch / "many.zip"
        print("making the archives...", flush=True)
        make_archive(small, 1)
        make_archive(large, 11)
        make_nested_archive(nested)
        make_many_members_archive(many)
        for archive in (small, large):
            with zipfile.ZipFile(archive) as z:
                extracted = sum(member.file_size for member in z.infolist())
            print(f"  {archive.name}: {archive.stat().st_size / 1e6:.1f} MB, "
                  f"{FILES} files, {extracted / 1e6:.1f} MB extracted")
        server = Server(scratch, [small, large, nested, many])
        url = server.url(small.name)

        # One of each first, untimed, so that both find the same warm caches.
        updater_run(args.patch_bench, url, scratch)
        tools_run(url, scratch)
        ours, theirs = [], []
        for _ in range(args.runs):
            ours.append(updater_run(args.patch_bench, url, scratch)[0])
            theirs.append(tools_run(url, scratch))
        ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
        print(f"apply_patch (download, checks, extraction, swap): {ours_median:.3f} s")
        print(f"curl -o + unzip -tq + unzip -q:                   {theirs_median:.3f} s")
        print(f"ratio: {ours_median / theirs_median:.2f} (goal: at most 1.1), "
              f"median of {args.runs} runs each")

        for archive in (small, large):
            _, peak = updater_run(args.patch_bench, server.url(archive.name), scratch)
            print(f"peak memory of patch_bench, {archive.name}: {peak} (goal: under 16 MB)")
        _, peak = updater_run(args.patch_bench, server.url(nested.name), scratch,
                              expect_patched=False)
        print(f"peak memory of patch_bench, {nested.name} (20 chains of 1,948 folders, "
              f"refused): {peak}")
        took, peak = updater_run(args.patch_bench, server.url(many.name), scratch)
        print(f"peak memory of patch_bench, {many.name} (100,000 members): {peak} "
              f"({took:.1f} s)")
    finally:
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
