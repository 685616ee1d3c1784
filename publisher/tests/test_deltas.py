"""Deltas: what publish writes from the earlier releases in the folder, what a
client rebuilds from them, and what verify and refresh make of them."""

import hashlib
import json
import os
import shutil
import unittest.mock
import zipfile

import release_output
import release_publish
from tests import support


def _config(version):
    return f"CONFIG = {{\n    'version': '{version}',\n}}\n"


def _applied(base_archive, delta_archive):
    """The app a client builds from the base release and the delta, as a
    client does: base files by their paths, the rest from the contents; each
    file's digest checked. path -> bytes, empty folders -> None."""
    with zipfile.ZipFile(base_archive) as base, zipfile.ZipFile(delta_archive) as delta:
        manifest = json.loads(delta.read("delta.json"))
        app = {folder + "/": None for folder in manifest["folders"]}
        for entry in manifest["files"]:
            data = (base.read(entry["base"]) if "base" in entry
                    else delta.read("content/" + entry["sha256"]))
            assert hashlib.sha256(data).hexdigest() == entry["sha256"], entry["path"]
            assert len(data) == entry["size"], entry["path"]
            app[entry["path"]] = data
    return manifest, app


def _archive_app(archive_path):
    with zipfile.ZipFile(archive_path) as archive:
        return {name: None if name.endswith("/") else archive.read(name)
                for name in archive.namelist()}


class DeltaPublishTest(support.PublisherTestCase):

    def publish_version(self, version, *extra, changes=None, removed=(), out=None):
        """Publishes the payload at `version` after `changes` (path -> text) and
        removing the `removed` paths."""
        for path in removed:
            os.remove(os.path.join(self.payload, path))
        support.write_tree(self.payload, {"config.py": _config(version), **(changes or {})})
        return self.publish_ok(*extra, version=version, out=out)

    def delta_path(self, from_version, version, out=None):
        return os.path.join(out or self.out, f"app-{from_version}-to-{version}.delta.zip")

    def reply(self, out=None):
        with open(release_publish.reply_path(out or self.out), encoding="utf-8") as f:
            return json.load(f)

    def deltas_in_folder(self):
        return sorted(name for name in os.listdir(self.out) if ".delta.zip" in name)

    def test_deltas_from_the_newest_earlier_releases(self):
        # (the version published, options, the bases of its deltas, newest first)
        steps = [
            ("1.0.0", [], []),  # the first release: nothing to start from
            ("1.1.0", [], ["1.0.0"]),
            ("1.2.0", [], ["1.1.0", "1.0.0"]),
            ("1.3.0", [], ["1.2.0", "1.1.0", "1.0.0"]),
            ("2.0.0", [], ["1.3.0", "1.2.0", "1.1.0"]),  # the fifth: the three newest
            ("2.1.0", ["--deltas", "0"], []),
            ("2.2.0", ["--deltas", "1"], ["2.1.0"]),
        ]
        for version, options, bases in steps:
            with self.subTest(version=version):
                out = self.publish_version(version, *options,
                                           changes={"pkg/worker.py": f"VERSION = '{version}'\n"})
                reply = self.reply()
                self.assertEqual([d["from"] for d in reply.get("deltas", [])], bases)
                self.assertEqual("deltas" in reply, bool(bases))
                for entry in reply.get("deltas", []):
                    path = self.delta_path(entry["from"], version)
                    data = self.read(path)
                    self.assertEqual(entry["url"], support.BASE_URL + os.path.basename(path))
                    self.assertEqual(entry["size"], len(data))
                    self.assertEqual(entry["sha256"], hashlib.sha256(data).hexdigest())
                    self.assertTrue(os.path.isfile(path + ".sig"))
                    self.assertIn(f"published {path} (from {entry['from']})", out)
                    manifest, app = _applied(self.archive_path(version=entry["from"]), path)
                    self.assertEqual(app, _archive_app(self.archive_path(version=version)))
                    self.assertEqual((manifest["format"], manifest["from"], manifest["to"]),
                                     (1, entry["from"], version))
                    self.assertEqual(manifest["archive"], {
                        "name": f"app-{version}.zip", "sha256": reply["sha256"],
                        "size": reply["size"]})
                status, _, err = support.run_command("verify", self.out, "--key",
                                                     self.public_key)
                self.assertEqual((status, err), (0, ""))
        # Every delta of every step stays, each beside its full archive.
        self.assertEqual(len(self.deltas_in_folder()), 2 * (1 + 2 + 3 + 3 + 1))

    def test_a_delta_ships_only_the_contents_its_base_lacks(self):
        self.publish_version("1.0.0", changes={"data/a.bin": "A" * 5000, "data/b.txt": "b\n"})
        # (what the next release changes, what it removes, the shipped contents'
        # files, the files taken from another path of the base)
        for version, changes, removed, shipped, moved in [
            ("1.1.0", {}, [], ["config.py"], {}),  # the same app but its version
            ("1.2.0", {"data/renamed.bin": "A" * 5000, "copy/b.txt": "b\n"}, ["data/a.bin"],
             ["config.py"], {"data/renamed.bin": "data/a.bin", "copy/b.txt": "data/b.txt"}),
            ("1.3.0", {"main.py": "print('new')\n", "added.py": "x = 1\n"}, ["data/b.txt"],
             ["added.py", "config.py", "main.py"], {}),
        ]:
            with self.subTest(version=version):
                previous = self.reply()["version"]
                self.publish_version(version, "--deltas", "1", changes=changes, removed=removed)
                path = self.delta_path(previous, version)
                manifest, app = _applied(self.archive_path(version=previous), path)
                self.assertEqual(app, _archive_app(self.archive_path(version=version)))
                with zipfile.ZipFile(path) as delta:
                    names = delta.namelist()
                by_path = {entry["path"]: entry for entry in manifest["files"]}
                self.assertEqual(names, ["delta.json"] + sorted(
                    "content/" + by_path[p]["sha256"] for p in shipped))
                for new_path, base_path in moved.items():
                    self.assertEqual(by_path[new_path]["base"], base_path)
                self.assertEqual(sorted(p for p, e in by_path.items() if "base" not in e),
                                 shipped)

    def test_the_same_releases_give_the_same_delta(self):
        folders = [os.path.join(self.work, name) for name in ("first", "second")]
        for out in folders:
            self.publish_version("1.0.0", out=out)
            self.publish_version("1.1.0", changes={"new.py": "n = 1\n"}, out=out)
            os.remove(os.path.join(self.payload, "new.py"))
        self.assertEqual(self.read(self.delta_path("1.0.0", "1.1.0", folders[0])),
                         self.read(self.delta_path("1.0.0", "1.1.0", folders[1])))
        self.assertEqual(self.read(release_publish.reply_path(folders[0])),
                         self.read(release_publish.reply_path(folders[1])))

    def test_an_earlier_archive_that_is_no_release_is_refused_unless_no_delta_is_asked(self):
        support.write_tree(self.out, {"app-1.0.0.zip": b"not a zip archive"})
        before = support.snapshot(self.out)
        status, _, err = self.publish()
        self.assertEqual(status, 1)
        self.assertIn("app-1.0.0.zip: not a sound ZIP archive, no delta can start from it", err)
        self.assertIn("publish with --deltas 0", err)
        self.assertEqual(support.snapshot(self.out), before)
        self.publish_ok("--deltas", "0")
        self.assertEqual(self.deltas_in_folder(), [])

    def test_a_delta_count_that_is_no_whole_number_is_wrong_usage(self):
        for count in ["-1", "x", "1.5", "101", ""]:
            with self.subTest(count=count):
                status, _, err = self.publish("--deltas", count)
                self.assertEqual(status, 2)
                self.assertIn("--deltas", err)

    def test_each_delta_goes_in_place_after_the_full_archive(self):
        self.publish_version("1.0.0")
        support.write_tree(self.payload, {"config.py": _config("1.1.0")})
        placed = []
        replace = os.replace

        def recording_replace(source, target, **at):
            placed.append(target)
            replace(source, target, **at)

        with unittest.mock.patch.object(release_output.os, "replace", recording_replace):
            self.publish_ok(version="1.1.0")
        self.assertEqual(placed, [
            "app-1.1.0.zip.sig", "app-1.1.0.zip", "app-1.0.0-to-1.1.0.delta.zip.sig",
            "app-1.0.0-to-1.1.0.delta.zip", "check.sig", "check"])


class DeltaVerifyTest(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        self.publish_ok(version="2.0.0")
        support.write_tree(self.payload, {"config.py": _config("2.1.0"), "extra.py": "e = 1\n"})
        self.publish_ok(version="2.1.0")
        self.delta = os.path.join(self.out, "app-2.0.0-to-2.1.0.delta.zip")

    def verify(self):
        return support.run_command("verify", self.out, "--key", self.public_key)

    def test_a_delta_that_is_not_as_published_fails(self):
        def flip_a_byte():
            with open(self.delta, "r+b") as f:
                f.seek(40)
                byte = f.read(1)
                f.seek(40)
                f.write(bytes([byte[0] ^ 1]))

        def swap_the_manifest():
            # Signed and described as published, but not the manifest of 2.0.0 to 2.1.0.
            with zipfile.ZipFile(self.delta) as delta:
                members = {name: delta.read(name) for name in delta.namelist()}
            members["delta.json"] = members["delta.json"].replace(b'"from":"2.0.0"',
                                                                  b'"from":"1.0.0"')
            with zipfile.ZipFile(self.delta, "w") as delta:
                for name, data in members.items():
                    delta.writestr(name, data)
            data = self.read(self.delta)
            digest = hashlib.sha256(data)
            with open(self.delta + ".sig", "wb") as f:
                f.write(release_publish.signature_text(self.key, digest))
            path = release_publish.reply_path(self.out)
            with open(path, encoding="utf-8") as f:
                reply = json.load(f)
            reply["deltas"][0].update(sha256=digest.hexdigest(), size=len(data))
            with open(path, "w", encoding="utf-8") as f:
                json.dump(reply, f)

        for name, change, failure in [
            ("a flipped byte", flip_a_byte, "app-2.0.0-to-2.1.0.delta.zip: its SHA-256 is"),
            ("missing", lambda: os.remove(self.delta), "app-2.0.0-to-2.1.0.delta.zip: cannot be "
                                                       "read"),
            ("its signature missing", lambda: os.remove(self.delta + ".sig"),
             "app-2.0.0-to-2.1.0.delta.zip.sig: cannot be read"),
            ("its base release gone", lambda: os.remove(self.archive_path(version="2.0.0")),
             "app-2.0.0-to-2.1.0.delta.zip: its base release"),
            ("another manifest", swap_the_manifest,
             "app-2.0.0-to-2.1.0.delta.zip: its manifest is not the one made from"),
        ]:
            with self.subTest(name):
                saved = os.path.join(self.work, "saved")
                shutil.copytree(self.out, saved)
                change()
                status, _, err = self.verify()
                self.assertEqual(status, 1)
                self.assertIn(failure, err)
                shutil.rmtree(self.out)
                os.rename(saved, self.out)
        self.assertEqual(self.verify()[0], 0)

    def test_refresh_keeps_the_deltas_and_signs_only_those_the_key_signed(self):
        status, _, err = support.run_command("refresh", self.out, "--key", self.private_key)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.verify()[0], 0)
        with open(self.delta, "ab") as f:
            f.write(b"x")
        status, _, err = support.run_command("refresh", self.out, "--key", self.private_key)
        self.assertEqual(status, 1)
        self.assertIn("app-2.0.0-to-2.1.0.delta.zip: is not the delta the reply describes", err)
