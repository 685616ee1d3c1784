"""What the benchmark scripts share: their command line and a scratch folder."""

import argparse
import contextlib
import pathlib
import shutil
import tempfile


def bench_parser(description, program, runs):
    """A parser taking the program under measure and the number of runs."""
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument(program, type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=runs)
    return parser


@contextlib.contextmanager
def scratch_folder(name):
    """A fresh folder in the temporary folder, removed however the run ends."""
    folder = pathlib.Path(tempfile.mkdtemp(prefix=f"damsul_{name}_"))
    try:
        yield folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_bench(description, program, runs, measure):
    """Parses the command line and calls measure(args, scratch) with a scratch
    folder of its own."""
    args = bench_parser(description, program, runs).parse_args()
    with scratch_folder(pathlib.Path(program).stem) as scratch:
        measure(args, scratch)
