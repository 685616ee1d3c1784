"""The order of release versions, and publishing only above every earlier release."""

import os
import shutil
import unittest

import release_version
from tests import support


class VersionOrderTest(unittest.TestCase):

    def test_order(self):
        # (a, b, -1 when a comes first, 0 when both have one place, 1 when b does)
        for a, b, expected in [
            # numbers, numerically, left to right
            ("1.0.0", "2.0.0", -1), ("2.0.0", "2.0.1", -1), ("2.1.0", "2.0.9", 1),
            ("1.9", "1.10", -1), ("1.10.0", "1.9.99", 1), ("10", "9.99.99.99", 1),
            ("0.0.0.1", "0.0.0.2", -1), ("1.2.3.4", "1.2.3.4", 0),
            ("01.002", "1.2", 0), ("1.0", "1.00", 0),
            ("99999999999999999999999", "99999999999999999999998.9", 1),
            ("00000000000000000000001", "1", 0),
            # a missing number counts as 0
            ("2", "2.0", 0), ("2", "2.0.0.0", 0), ("2.0.0", "2.0.0.0", 0),
            ("2", "2.0.0.1", -1), ("2.1", "2.0.5", 1),
            # a pre-release comes before its numbers, and after lower numbers
            ("2.0.0-rc.1", "2.0.0", -1), ("2-rc.1", "2.0.0.0", -1), ("2-rc.1", "2.0.0-rc.1", 0),
            ("2.0.0-rc.1", "1.9.9", 1), ("2.0.0-zzz", "2.0.1-a", -1),
            # Semantic Versioning's own chain
            ("1.0.0-alpha", "1.0.0-alpha.1", -1), ("1.0.0-alpha.1", "1.0.0-alpha.beta", -1),
            ("1.0.0-alpha.beta", "1.0.0-beta", -1), ("1.0.0-beta", "1.0.0-beta.2", -1),
            ("1.0.0-beta.2", "1.0.0-beta.11", -1), ("1.0.0-beta.11", "1.0.0-rc.1", -1),
            ("1.0.0-rc.1", "1.0.0", -1),
            # numeric identifiers numerically, below alphanumeric ones
            ("1-2", "1-10", -1), ("1-10", "1-9a", -1), ("1-999", "1-a", -1), ("1-0", "1--", -1),
            ("1-007", "1-7", 0), ("1-99999999999999999999", "1-100000000000000000000", -1),
            # alphanumeric identifiers in ASCII order: "-" < digits < upper < lower case
            ("1-B", "1-a", -1), ("1-Z", "1-a", -1), ("1-a", "1-b", -1), ("1-rc1", "1-rc10", -1),
            ("1-rc10", "1-rc9", -1), ("1--", "1-0a", -1), ("1-a-b", "1-a", 1),
            ("1-rc", "1-RC", 1),
            # a shorter list before a longer one with the same beginning
            ("1-a", "1-a.0", -1), ("1-a.b", "1-a.b.c", -1), ("1-1.1", "1-1.1.0", -1),
            ("1-a.b", "1-a.b", 0),
        ]:
            with self.subTest(a=a, b=b):
                self.assertEqual(release_version.compare(a, b), expected)
                self.assertEqual(release_version.compare(b, a), -expected)
                first, second = release_version.parse(a), release_version.parse(b)
                self.assertEqual((first < second, first == second, first > second),
                                 (expected < 0, expected == 0, expected > 0))
                self.assertEqual(hash(first) == hash(second), expected == 0)

    def test_texts_that_are_no_version(self):
        for text in [
            "", "v1", "1.", ".1", "1..2", "1.2.3.4.5", "+1", "-1", "1.-2", "1 ", " 1", "1\n",
            "1.0-", "1.0-.a", "1.0-a.", "1.0-a..b", "1.0-a_b", "1.0-a+b", "1.0+build",
            "1.0.0-beta+exp.sha.5114f85", "1.0-rc 1", "1.0-é", "١.٠", "1.０", "²", "1,0",
            "0x10", "1e3", "1.0-a/b", "1.0\x00",
        ]:
            with self.subTest(text=text):
                self.assertIsNone(release_version.parse(text))
                with self.assertRaises(ValueError):
                    release_version.compare(text, "1")

    def test_versions(self):
        for text in ["0", "1.2.3.4", "2.0.0-rc.1", "1-a-b.c--d.0.99", "007", "1.0--"]:
            with self.subTest(text=text):
                self.assertEqual(release_version.parse(text).text, text)


class PublishOrderTest(support.PublisherTestCase):
    """A release goes out only above every release already in the folder."""

    def publish_version(self, version):
        support.write_tree(self.payload, {"config.py": f"CONFIG = {{'version': '{version}'}}\n"})
        return self.publish(version=version)

    def test_against_the_releases_in_the_folder(self):
        # (archives already there, the version published, the archive named in the refusal)
        for earlier, version, highest in [
            ([], "2.0.0", None),
            (["app-1.0.0.zip"], "2.0.0", None),
            (["app-1.0.0.zip", "app-2.0.0-rc.2.zip", "app-1.9.zip"], "2.0.0", None),
            (["app-2.0.0-rc.1.zip"], "2.0.0-rc.2", None),
            (["app-1.0.0.zip", "app-2.1.zip", "app-1.10.zip"], "2.0.0", "app-2.1.zip"),
            (["app-1.10.zip", "app-1.9.zip"], "1.9.5", "app-1.10.zip"),
            (["app-2.zip"], "2.0.0", "app-2.zip"),  # the same place in the order
            (["app-2.0.0.zip"], "2.0.0-rc.1", "app-2.0.0.zip"),
            (["app-2.0.0-rc.10.zip"], "2.0.0-rc.9", "app-2.0.0-rc.10.zip"),
            (["app-2.0.0-beta.zip", "app-2.0.0-alpha.zip"], "2.0.0-alpha.1", "app-2.0.0-beta.zip"),
        ]:
            with self.subTest(earlier=earlier, version=version):
                support.write_tree(self.out, {name: support.small_release() for name in earlier})
                before = support.snapshot(self.out)
                status, out, err = self.publish_version(version)
                if highest is None:
                    self.assertEqual((status, err), (0, ""))
                    self.assertTrue(os.path.isfile(self.archive_path(version=version)))
                else:
                    self.assertEqual((status, out), (1, ""))
                    self.assertIn(f"error: --version {version}: not higher than "
                                  f"{os.path.join(self.out, highest)}, the highest release", err)
                    self.assertEqual(support.snapshot(self.out), before)
                shutil.rmtree(self.out)

    def test_one_release_after_another(self):
        for version, status in [("1.0.1", 0), ("1.0.1", 1), ("1.0.0", 1), ("1.1-rc.1", 0),
                                ("1.1", 0), ("1.1-rc.2", 1), ("1.1.0.1", 0)]:
            with self.subTest(version=version):
                self.assertEqual(self.publish_version(version)[0], status)

    def test_releases_that_have_no_place_in_the_order_are_refused(self):
        for name in ["app-v3.zip", "app-3_1.zip", "app-2.0.0+build.zip"]:
            with self.subTest(name=name):
                support.write_tree(self.out, {name: b"released by hand"})
                status, _, err = self.publish_version("2.0.0")
                self.assertEqual(status, 1)
                self.assertIn(f"error: {os.path.join(self.out, name)}: a release whose version "
                              "has no place in the order", err)
                self.assertEqual(os.listdir(self.out), [name])
                shutil.rmtree(self.out)

    def test_other_files_in_the_folder_are_no_releases(self):
        support.write_tree(self.out, {"app-9.zip.sig": "", ".app-9.zip.x.partial": "",
                                      "app-9.tar.gz": "", "notes-9.zip": "", "index.html": ""})
        self.publish_ok()
