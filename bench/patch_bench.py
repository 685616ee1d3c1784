#!/usr/bin/env python3
"""The patch download and application, beside the standard tools.

    python3 bench/patch_bench.py build/release/bench/patch_bench [--runs 5]
        [--wine build/windows/bench/patch_bench.exe] [--wine-runs 3] [--shapes ...]

Makes three patch archives (the same bytes on every run of the script):
  medium: about 44 MB in 2,908 files (Python-like text and incompressible data,
          half each, in 100 folders);
  large:  about 442 MB in 29,062 files of the same kinds;
  tiny:   about 15 MB in 100,001 files of a few dozen bytes, 1,000 to a folder;
serves them from 127.0.0.1 with the tests' server (common/http/http_test_server.py)
and, for each, times in alternation within one run:
  - patch_bench: apply_patch on a fresh install (download and CRC check, space
    check, extraction with CRC check, flush to disk, swap by renames);
  - curl -o, then unzip -tq, then unzip -q of the same archive (no flush);
  - the single-pass floor with the same durability: curl -o, unzip -q, then
    sync -f on the extracted folder's file system.
Each timed run starts after a sync, so that neither writes back what the other
left behind.
Prints the medians, the ratio to the tools (goal: at most 0.8), the ratio to
the floor (goal: at most 1.0) and the peak memory of
patch_bench (VmHWM; goal: at most 16 MB, and at most 2 MB more for the tiny
shape than for the medium one). With --wine, the Windows build of patch_bench
runs under Wine too, in alternation with the standard tools again, and its
figures follow (its peak memory is Wine's peak working set of the process).
Last, the peak memory for a hostile shape: 20 chains of 1,948 nested folders
(refused as damaged). Archives and scratch files live in a folder of the
system's temporary folder, removed at the end.
"""
import argparse
import os
import pathlib
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SERVER = HERE.parent / "common" / "http" / "http_test_server.py"
WINE_RUN = HERE.parent / "cmake" / "wine-run.sh"


def shape_members(files):
    """(name, bytes) of `files` - 1 members of 7 to 34.5 kB each, text and data
    in turn, the same on every run."""
    rng = random.Random(1)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz_", k=rng.randint(2, 10)))
             for _ in range(3000)]
    text = b" ".join(rng.choices(words, k=400_000)).replace(b"e ", b"e\n    ")
    for i in range(files - 1):
        size = rng.randint(7_000, 34_500)
        if i % 2:
            yield f"data/set{i % 40}/blob{i}.bin", rng.randbytes(size)
        else:
            start = rng.randint(0, len(text) - 40_000)
            yield f"pkg/mod{i % 60}/file{i}.py", (text[start:] * (1 + size // len(text)))[:size]


def make_archive(path, files):
    """`files` members of 7 to 34.5 kB each: the entry script, then text and data."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('patched')\n")
        for name, data in shape_members(files):
            archive.writestr(name, data)


def make_tiny_members_archive(path, members=100_000):
    """The entry script and tiny modules, 1,000 to a folder."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('patched')\n")
        for i in range(members):
            archive.writestr(f"pkg{i // 1000}/m{i}.py",
                             f"NAME = 'm{i}'\nVALUE = {i}\nVERSION = (2, 0)\n")


def make_nested_archive(path, chains=20, depth=1948):
    """The entry script, and files at the end of long chains of nested folders."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("main.py", "print('patched')\n")
        for chain in range(chains):
            archive.writestr(f"c{chain}/" + "a/" * (depth - 1) + "f.txt", "x")


SHAPES = {
    "medium": ("medium.zip", lambda path: make_archive(path, 2_908)),
    "large": ("large.zip", lambda path: make_archive(path, 29_062)),
    "tiny": ("tiny.zip", make_tiny_members_archive),
}


class Server:
    """The tests' server, started again whenever it has ended (it ends by itself
    after two idle minutes, and after fifteen)."""

    def __init__(self, scratch, archives):
        self.state = scratch / "server"
        (self.state / "files").mkdir(parents=True)
        for archive in archives:
            os.link(archive, self.state / "files" / archive.name)
        self.process = None

    def url(self, name):
        if self.process is None or self.process.poll() is not None:
            self.start()
        return f"http://127.0.0.1:{self.port}/file/{name}"

    def start(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        for leftover in ("port", "stop", "stopped"):
            (self.state / leftover).unlink(missing_ok=True)
        self.process = subprocess.Popen([sys.executable, str(SERVER), str(self.state)])
        while not (self.state / "port").exists():
            time.sleep(0.05)
        self.port = int((self.state / "port").read_text())

    def answers(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=5).close()
            return True
        except OSError:
            return False

    def stop(self):
        if self.process is not None:
            (self.state / "stop").write_text("")
            self.process.wait()


def fresh_install(scratch):
    root = scratch / "install"
    shutil.rmtree(root, ignore_errors=True)
    (root / "_internal" / "app").mkdir(parents=True)
    (root / "_internal" / "app" / "main.py").write_text("print('old')\n")
    return root


class Updater:
    """patch_bench natively, or its Windows build under Wine."""

    def __init__(self, tool, scratch, wine_prefix=None):
        self.tool, self.scratch, self.wine_prefix = tool, scratch, wine_prefix

    def run(self, url, expect_patched=True, prepare=None):
        """Seconds of the whole process, and its own report of its peak memory.
        `prepare` gets the fresh install's root before the run."""
        root = fresh_install(self.scratch)
        if prepare:
            prepare(root)
        command = [str(self.tool), url, str(root)]
        if self.wine_prefix:
            command = [str(WINE_RUN), str(self.wine_prefix), str(self.tool), url,
                       "Z:" + str(root).replace("/", "\\")]
        environment = dict(os.environ, TMPDIR=str(self.scratch / "tmp"))
        os.sync()  # neither side writes back what the other left
        start = time.perf_counter()
        run = subprocess.run(command, env=environment, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
        took = time.perf_counter() - start
        assert (run.returncode == 0) == expect_patched, run.stderr
        patched = (root / "_internal" / "app" / "main.py").read_text() == "print('patched')\n"
        assert patched == expect_patched
        return took, peak_kib(run.stdout.split("\n")[1])


def peak_kib(reported):
    return int(reported.split()[0])


def timed_tools(url, scratch, name, steps):
    """Seconds of `curl -o` and then `steps(archive, folder)`, on a fresh folder."""
    target = scratch / name
    shutil.rmtree(target, ignore_errors=True)
    target.mkdir()
    archive = target / "patch.zip"
    os.sync()
    start = time.perf_counter()
    subprocess.run(["curl", "-sSf", "-o", str(archive), url], check=True)
    for command in steps(str(archive), str(target / "app")):
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    took = time.perf_counter() - start
    shutil.rmtree(target)
    return took


def tools_run(url, scratch):
    return timed_tools(url, scratch, "tools", lambda archive, folder: [
        ["unzip", "-tq", archive], ["unzip", "-q", archive, "-d", folder]])


def floor_run(url, scratch):
    """One pass over the archive and a flush of what was written: what a patch
    needs at the least to be on disk."""
    return timed_tools(url, scratch, "floor", lambda archive, folder: [
        ["unzip", "-q", archive, "-d", folder], ["sync", "-f", folder]])


def with_server(server, name, run):
    """run(url); once more with a server started again when the first fails
    while the server has gone (it ends by itself, and others may end it)."""
    try:
        return run(server.url(name))
    except (AssertionError, subprocess.CalledProcessError):
        if server.answers():
            raise
        server.start()
        return run(server.url(name))


def side_by_side(updater, server, name, runs):
    """Alternate runs after one untimed run of each, so that both find the same
    warm caches and share the machine's noise."""
    with_server(server, name, updater.run)
    with_server(server, name, lambda url: tools_run(url, updater.scratch))
    with_server(server, name, lambda url: floor_run(url, updater.scratch))
    ours, theirs, floor, peaks = [], [], [], []
    for _ in range(runs):
        took, peak = with_server(server, name, updater.run)
        ours.append(took)
        peaks.append(peak)
        theirs.append(with_server(server, name, lambda url: tools_run(url, updater.scratch)))
        floor.append(with_server(server, name, lambda url: floor_run(url, updater.scratch)))
    return (statistics.median(ours), statistics.median(theirs), statistics.median(floor),
            max(peaks))


def report(label, ours, theirs, floor, peak):
    print(f"  {label:<8} apply_patch {ours:7.3f} s   tools {theirs:7.3f} s   "
          f"ratio {ours / theirs:.2f}   floor {floor:7.3f} s   ratio {ours / floor:.2f}   "
          f"peak memory {peak / 1024:.1f} MB", flush=True)


def native_side_by_side(native, server, archives, nested, runs):
    print(f"native, median of {runs} alternating runs (load average before: "
          f"{os.getloadavg()[0]:.2f}):", flush=True)
    peaks = {}
    for shape, archive in archives.items():
        ours, theirs, floor, peaks[shape] = side_by_side(native, server, archive.name, runs)
        report(shape, ours, theirs, floor, peaks[shape])
    if "medium" in peaks and "tiny" in peaks:
        print(f"  peak memory, tiny minus medium: {(peaks['tiny'] - peaks['medium']) / 1024:.1f} MB")
    _, peak = native.run(server.url(nested.name), expect_patched=False)
    print(f"  nested (20 chains of 1,948 folders, refused): peak memory {peak / 1024:.1f} MB")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("patch_bench", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5, help="0: no native runs")
    parser.add_argument("--wine", type=pathlib.Path, help="the Windows build's patch_bench.exe")
    parser.add_argument("--wine-prefix", type=pathlib.Path,
                        help="default: wineprefix in the Windows build folder")
    parser.add_argument("--wine-runs", type=int, default=3)
    parser.add_argument("--shapes", default=",".join(SHAPES),
                        help="a comma-separated choice of " + ", ".join(SHAPES))
    args = parser.parse_args()
    shapes = args.shapes.split(",")

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="damsul_patch_bench_"))
    server = None
    try:
        (scratch / "tmp").mkdir()
        print("making the archives...", flush=True)
        archives = {}
        for shape in shapes:
            name, make = SHAPES[shape]
            archives[shape] = scratch / name
            make(archives[shape])
            with zipfile.ZipFile(archives[shape]) as z:
                members = z.infolist()
            print(f"  {shape}: {archives[shape].stat().st_size / 1e6:.1f} MB, "
                  f"{len(members):,} members, "
                  f"{sum(m.file_size for m in members) / 1e6:.1f} MB extracted")
        nested = scratch / "nested.zip"
        make_nested_archive(nested)
        server = Server(scratch, [*archives.values(), nested])
        native = Updater(args.patch_bench, scratch)

        if args.runs > 0:
            native_side_by_side(native, server, archives, nested, args.runs)

        if args.wine:
            prefix = (args.wine_prefix or args.wine.resolve().parent.parent / "wineprefix").resolve()
            wine = Updater(args.wine.resolve(), scratch, prefix)
            print(f"Windows build under Wine, median of {args.wine_runs} alternating runs:",
                  flush=True)
            for shape in shapes:
                report(shape, *side_by_side(wine, server, archives[shape].name, args.wine_runs))
    finally:
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
