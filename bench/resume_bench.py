#!/usr/bin/env python3
"""A cut-off download of the large patch archive, resumed, and the progress line's cost.

    python3 bench/resume_bench.py build/release/bench/patch_bench \
        [--progress-bench build/release/bench/progress_bench] [--runs 5]

Makes the large archive of bench/patch_bench.py (about 461 MB, 29,062 files; the
same bytes on every run), serves it from 127.0.0.1 with the tests' server
(common/http/http_test_server.py, whose /ranges/ paths honour Range with an ETag
and log each exchange), and runs patch_bench (apply_patch on an install):

  within a run:  the first response cut after 90 % of the archive; the updater's
                 next attempt asks for the rest;
  across runs:   the same cut, the run killed (SIGKILL) once the cut-off body is
                 on disk, in its wait before the next attempt; a second run on the
                 same install resumes what the first kept in the install's keep
                 folder;
  progress:      the whole pipeline on the whole archive, alternately without and
                 with a console (patch_bench --progress: the progress line made
                 and thrown away), --runs times each.

Prints the body bytes of every request as the server sent them, and checks the
goal: the resuming request moves at most 10 % of the archive + 64 KiB; the
patched app must be in place. Then the medians (wall and processor time) with
and without the progress line and their differences, the line's drawings and
clock readings in one run, and, with --progress-bench, the nanoseconds of one
update and of one drawing, whose sum over that run is the progress line's own
time (goal: at most 1 % of the pipeline's).
Archives and scratch files live in a folder of the system's temporary folder,
removed at the end.
"""
import argparse
import os
import pathlib
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from patch_bench import Server, fresh_install, make_archive  # noqa: E402

KEPT_FOLDER = "download_%d" % os.getuid()


def exchanges(server):
    """The server's log of /ranges/ exchanges since the last call: (Range, status, bytes)."""
    log = server.state / "sent.log"
    if not log.exists():
        return []
    rows = [line.split("\t") for line in log.read_text().splitlines()]
    log.unlink()
    return [(row[1] or "-", int(row[3]), int(row[4])) for row in rows]


def wait_for_exchanges(server, count, timeout=600):
    log = server.state / "sent.log"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if log.exists() and log.read_text().count("\n") >= count:
            return
        time.sleep(0.05)
    raise AssertionError("the server logged no exchange")


def patched(root):
    return (root / "_internal" / "app" / "main.py").read_text() == "print('patched')\n"


class Done:
    def __init__(self, returncode, stdout, stderr, cpu):
        self.returncode, self.stdout, self.stderr, self.cpu = returncode, stdout, stderr, cpu


def run_bench(tool, url, root, scratch, progress=False):
    """Wall seconds, and the run (its status, output and processor seconds)."""
    command = [str(tool), url, str(root)] + (["--progress"] if progress else [])
    env = dict(os.environ, TMPDIR=str(scratch / "tmp"))
    os.sync()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True)
    took = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)  # of this child alone: one at a time
    cpu = after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime
    return took, Done(done.returncode, done.stdout, done.stderr, cpu)


def show(label, sent, size):
    print(label)
    for number, (asked, status, sent_bytes) in enumerate(sent, 1):
        print("  request %d: Range %-16s -> %d, %11d bytes (%5.1f %% of the archive)"
              % (number, asked, status, sent_bytes, 100 * sent_bytes / size))


def check_resume(sent, size, label):
    rest = [s for s in sent if s[0] != "-"]
    assert rest, "no request resumed"
    assert rest[-1][1] == 206, sent
    limit = size // 10 + 65536
    verdict = "met" if rest[-1][2] <= limit else "MISSED"
    print("  the resuming request: %d bytes, %.2f %% of the archive (goal: at most %d: %s)"
          % (rest[-1][2], 100 * rest[-1][2] / size, limit, verdict))
    return verdict == "met"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("patch_bench", type=pathlib.Path)
    parser.add_argument("--progress-bench", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    scratch = pathlib.Path(tempfile.mkdtemp(prefix="damsul_resume_bench_"))
    server = None
    try:
        (scratch / "tmp").mkdir()
        archive = scratch / "large.zip"
        print("making the large archive ...", flush=True)
        make_archive(archive, 29_062)
        size = archive.stat().st_size
        cut = size * 9 // 10
        print("large.zip: %d bytes (%.1f MB), cut after %d bytes" % (size, size / 1e6, cut))
        server = Server(scratch, [archive])
        server.url("large.zip")  # starts it
        base = "http://127.0.0.1:%d" % server.port
        goals = True

        # Within a run: the updater's second attempt resumes.
        root = fresh_install(scratch)
        exchanges(server)
        took, done = run_bench(args.patch_bench, base + "/ranges/honour/%d/large.zip?within" % cut,
                               root, scratch)
        assert done.returncode == 0 and patched(root), done.stderr
        sent = exchanges(server)
        show("within a run (%.2f s, with the updater's 2 s wait between attempts):" % took, sent,
             size)
        goals &= check_resume(sent, size, "within")

        # Across runs: the first killed in its wait after the cut.
        root = fresh_install(scratch)
        url = base + "/ranges/honour/%d/large.zip?across" % cut
        env = dict(os.environ, TMPDIR=str(scratch / "tmp"))
        first = subprocess.Popen([str(args.patch_bench), url, str(root)], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Killed once the cut-off body is on disk, in the wait before the next attempt.
        kept = root / "_internal" / KEPT_FOLDER / "patch.zip"
        wait_for_exchanges(server, 1)
        deadline = time.monotonic() + 600
        while not (kept.exists() and kept.stat().st_size >= cut) and time.monotonic() < deadline:
            time.sleep(0.01)
        first.send_signal(signal.SIGKILL)
        first.wait()
        print("across runs: run 1 killed with %d bytes kept in %s"
              % (kept.stat().st_size, kept.relative_to(root)))
        show("  run 1:", exchanges(server), size)
        took, done = run_bench(args.patch_bench, url, root, scratch)
        assert done.returncode == 0 and patched(root), done.stderr
        sent = exchanges(server)
        show("  run 2 (%.2f s):" % took, sent, size)
        goals &= check_resume(sent, size, "across")
        assert not kept.parent.exists(), "a whole archive is never kept"

        # The progress line's cost: alternating runs on the whole archive.
        url = base + "/file/large.zip"
        without, with_progress, cpu_without, cpu_with, counts = [], [], [], [], ""
        for _ in range(args.runs):
            for progress in (False, True):
                root = fresh_install(scratch)
                took, done = run_bench(args.patch_bench, url, root, scratch, progress)
                assert done.returncode == 0 and patched(root), done.stderr
                (with_progress if progress else without).append(took)
                (cpu_with if progress else cpu_without).append(done.cpu)
                if progress:
                    counts = done.stdout.splitlines()[2]
        a, b = statistics.median(without), statistics.median(with_progress)
        print("progress, %d alternating runs each: wall median %.3f s without, %.3f s with: "
              "%+.2f %% (run-to-run spread without: %.3f..%.3f s)"
              % (args.runs, a, b, 100 * (b - a) / a, min(without), max(without)))
        ca, cb = statistics.median(cpu_without), statistics.median(cpu_with)
        print("  processor time median %.3f s without, %.3f s with: %+.2f %% "
              "(spread without: %.3f..%.3f s)"
              % (ca, cb, 100 * (cb - ca) / ca, min(cpu_without), max(cpu_without)))
        print("  in one run with progress: %s" % counts)
        if args.progress_bench:
            micro = subprocess.run([str(args.progress_bench)], stdout=subprocess.PIPE, text=True,
                                   check=True).stdout.split()
            update_ns, draw_ns = float(micro[1]), float(micro[4])
            lines = int(counts.split()[1])
            readings = int(counts.split()[3])
            own = (readings * update_ns + lines * draw_ns) / 1e9
            share = own / b
            print("  one update %.1f ns, one drawing %.1f ns: the line's own time in that run "
                  "at most %.4f s, %.4f %% of the median run (goal: at most 1 %%: %s)"
                  % (update_ns, draw_ns, own, 100 * share, "met" if share <= 0.01 else "MISSED"))
            goals &= share <= 0.01
        print("goals:", "met" if goals else "MISSED")
    finally:
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
