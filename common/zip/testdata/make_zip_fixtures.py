#!/usr/bin/env python3
"""Writes the ZIP reader's test archives into zip/ beside this script.

The archives are made by the system's `zip` command and by Python's zipfile, the
two kinds of writer the reader must accept. They are committed so that the native
and the Windows test builds read the very same bytes. Run again after changing a
case; the reader's tests hold the expected contents.
"""
import io
import os
import pathlib
import subprocess
import tempfile
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "zip"

# The sample tree that every sound archive holds (zip_reader_test.cc knows it too).
BIG_TEXT = "0123456789abcdef\n" * 40000  # 680,000 bytes: several read chunks
TREE = {
    "main.py": "print('hello')\n",
    "pkg/__init__.py": "",
    "pkg/한글.txt": "내용\n",
    "big.txt": BIG_TEXT,
}
FIXED_TIME = 1700000000  # stable timestamps keep regenerated files alike


class Unseekable(io.RawIOBase):
    """A write-only stream without seek: zipfile then writes data descriptors."""

    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, data):
        self.sink.write(data)
        return len(data)


def lay_out_tree(root):
    for name, text in TREE.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    for path in sorted(root.rglob("*"), reverse=True):
        os.utime(path, (FIXED_TIME, FIXED_TIME))


def run_zip(args, cwd, stdin=None):
    env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
    subprocess.run(["zip", "-q", *args], cwd=cwd, env=env, input=stdin, check=True)


def write_py(name, members, compression=zipfile.ZIP_DEFLATED, stream=False, zip64=False):
    target = OUT / name
    with open(target, "wb") as raw:
        sink = Unseekable(raw) if stream else raw
        with zipfile.ZipFile(sink, "w", compression=compression) as archive:
            for name, data in members:
                info = name if isinstance(name, zipfile.ZipInfo) else py_info(name)
                info.compress_type = compression
                with archive.open(info, "w", force_zip64=zip64) as member:
                    member.write(data.encode() if isinstance(data, str) else data)


def py_info(name, unix_mode=0o100644):
    info = zipfile.ZipInfo(name, date_time=(2024, 1, 2, 3, 4, 6))
    info.create_system = 3  # Unix: the mode sits in the high half of the attributes
    info.external_attr = unix_mode << 16
    return info


def make_with_zip_command(work):
    tree = work / "tree"
    lay_out_tree(tree)
    run_zip(["-r", "-0", str(OUT / "zip_stored.zip"), "main.py", "pkg"], tree)
    run_zip(["-r", "-9", str(OUT / "zip_deflate.zip"), "."], tree)
    run_zip(["-P", "secret", str(OUT / "zip_encrypted.zip"), "main.py"], tree)
    os.symlink("../../outside.txt", tree / "link")
    os.utime(tree / "link", (FIXED_TIME, FIXED_TIME), follow_symlinks=False)
    run_zip(["-y", str(OUT / "zip_symlink.zip"), "link", "main.py"], tree)
    # From a pipe to a pipe: ZIP64 local headers, data descriptors, and a member
    # recorded as a named pipe ("-", a device member).
    stream = subprocess.run(["zip", "-q", "-", "-"], input=TREE["main.py"].encode(),
                            stdout=subprocess.PIPE, check=True).stdout
    (OUT / "zip_stream.zip").write_bytes(stream)


def make_with_zipfile():
    items = sorted(TREE.items())
    write_py("py_deflate.zip", items)
    write_py("py_stream.zip", items, stream=True)
    write_py("py_empty.zip", [])
    write_py("py_bzip2.zip", items[:1], compression=zipfile.ZIP_BZIP2)
    write_py("py_unsafe_names.zip", [
        ("../x", "1"), ("C:/y", "2"), ("/z", "3"), ("a/./b/../c", "4"),
        ("con.txt", "5"), ('q<>:"|?*.txt', "6"), ("dot. ", "7"), ("main.py", "8"),
    ], compression=zipfile.ZIP_STORED)
    write_py("py_symlink.zip", [
        (py_info("link", unix_mode=0o120777), "../../outside.txt"),
        (py_info("main.py"), TREE["main.py"]),
    ])
    # Small limits make zipfile write what it writes for archives over 4 GiB: ZIP64
    # extra fields, the ZIP64 end record and its locator.
    saved = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
    zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 16, 2
    try:
        write_py("py_zip64.zip", items, zip64=True)
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = saved


def main():
    OUT.mkdir(exist_ok=True)
    for old in OUT.glob("*.zip"):
        old.unlink()
    with tempfile.TemporaryDirectory() as work:
        make_with_zip_command(pathlib.Path(work))
    make_with_zipfile()


if __name__ == "__main__":
    main()
