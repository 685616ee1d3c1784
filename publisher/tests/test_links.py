"""Links planted in the release folder: never followed, whether they are there
before the command starts or appear while it runs."""

import itertools
import os
import shutil
import unittest.mock

import release_archive
import release_output
import release_publish
from tests import support

# Where a link may be planted, relative to the release folder.
REPLY_FOLDER = "api/update"
PLANTED_PLACES = ["api", REPLY_FOLDER, "api/update/check", "api/update/check.sig"]


class PlantedLinkTest(support.PublisherTestCase):

    def setUp(self):
        super().setUp()
        # What a followed link would reach: a folder and a file outside the release.
        self.elsewhere = os.path.join(self.work, "elsewhere")
        support.write_tree(self.elsewhere, {"victim": "not the publisher's\n",
                                            "folder/": None})

    def plant(self, place, dangling):
        """A link at `place` in the release folder to a folder or file elsewhere,
        or to a name there that does not exist yet."""
        folder = place in ("api", REPLY_FOLDER)
        target = os.path.join(self.elsewhere, "missing" if dangling else
                              "folder" if folder else "victim")
        path = os.path.join(self.out, place)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)
        os.symlink(target, path)
        return path

    def refresh(self):
        return support.run_command("refresh", self.out, "--key", self.private_key)

    def test_links_there_before_the_command_are_refused(self):
        for command, place, dangling in itertools.product(
                ["publish", "refresh"], PLANTED_PLACES, [False, True]):
            with self.subTest(command, place=place, dangling=dangling):
                shutil.rmtree(self.out, ignore_errors=True)
                if command == "refresh":
                    self.publish_ok()
                path = self.plant(place, dangling)
                elsewhere = support.snapshot(self.elsewhere)
                status, _, err = self.publish() if command == "publish" else self.refresh()
                self.assertEqual(status, 1)
                self.assertIn(f"error: {path}: is a link", err)
                self.assertEqual(support.snapshot(self.elsewhere), elsewhere)
                self.assertTrue(os.path.islink(path))

    def test_links_at_temporary_names_are_passed_over(self):
        # A link waits at each new file's first temporary name.
        planted = []
        for final in ("app-2.0.0.zip", "app-2.0.0.zip.sig", "api/update/check",
                      "api/update/check.sig"):
            folder, name = os.path.split(final)
            planted.append(os.path.join(self.out, folder, f".{name}.planted.partial"))
        os.makedirs(os.path.join(self.out, REPLY_FOLDER))
        for i, path in enumerate(planted):
            os.symlink(os.path.join(self.elsewhere, "victim" if i % 2 else f"missing{i}"), path)
        elsewhere = support.snapshot(self.elsewhere)
        # Every file made takes "planted" first, then a fresh name.
        tokens = ["planted", "fresh0", "planted", "fresh1", "planted", "fresh2", "planted",
                  "fresh3"]
        with unittest.mock.patch.object(release_output, "_random_token", side_effect=tokens):
            self.publish_ok()
        self.assertEqual(support.snapshot(self.elsewhere), elsewhere)
        for path in planted:
            self.assertTrue(os.path.islink(path), path)
            os.remove(path)
        self.assertEqual(support.run_command("verify", self.out, "--key", self.public_key)[0], 0)

    def test_a_link_that_replaces_a_folder_while_publishing_is_not_followed(self):
        # Once the checks found none, and once the folders are open and the
        # archive is being packed.
        for place, when in itertools.product(["api", REPLY_FOLDER],
                                             ["after the checks", "while packing"]):
            with self.subTest(place=place, when=when):
                shutil.rmtree(self.out, ignore_errors=True)
                os.makedirs(os.path.join(self.out, REPLY_FOLDER))
                elsewhere = support.snapshot(self.elsewhere)
                path = os.path.join(self.out, place)

                def swap():
                    shutil.rmtree(path)
                    os.symlink(os.path.join(self.elsewhere, "folder"), path)

                def checks_then_swap(*args):
                    found = check(*args)
                    swap()
                    return found

                def swap_then_write(*args):
                    swap()
                    return write(*args)

                check = release_publish._input_problems
                write = release_archive.write_release_archive
                patched = (unittest.mock.patch.object(release_publish, "_input_problems",
                                                      checks_then_swap)
                           if when == "after the checks" else
                           unittest.mock.patch.object(release_archive, "write_release_archive",
                                                      swap_then_write))
                with patched:
                    status, _, err = self.publish()
                self.assertEqual(status, 1)
                self.assertIn("publishing failed, nothing was published", err)
                self.assertEqual(support.snapshot(self.elsewhere), elsewhere)
