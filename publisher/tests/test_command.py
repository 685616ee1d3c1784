"""The command as the team runs it: its own process, and the release folder
served as it is by a plain static web server on this computer."""

import datetime
import functools
import hashlib
import http.server
import json
import os
import subprocess
import threading
import urllib.request

from tests import support


class _QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class CommandTest(support.PublisherTestCase):

    def run_script(self, *args):
        return subprocess.run([support.COMMAND, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=60,
                              env=dict(os.environ, RELEASE_PASSPHRASE="a passphrase"))

    def test_keygen_publish_refresh_verify_and_serve(self):
        private = os.path.join(self.work, "release.pem")
        public = os.path.join(self.work, "release.pub.pem")
        passphrase = ["--passphrase-env", "RELEASE_PASSPHRASE"]
        made = self.run_script("keygen", "--private-key", private, "--public-key", public,
                               *passphrase)
        self.assertEqual(made.returncode, 0, made.stderr)

        server = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(_QuietHandler, directory=self.out))
        self.addCleanup(server.server_close)
        base_url = f"http://127.0.0.1:{server.server_port}"
        published = self.run_script("publish", self.payload, "--version", "2.0.0", "--base-url",
                                    base_url, "--key", private, "--out", self.out, *passphrase,
                                    "--expires-in", "1")
        self.assertEqual(published.returncode, 0, published.stderr)
        refreshed = self.run_script("refresh", self.out, "--key", private, *passphrase)
        self.assertEqual(refreshed.returncode, 0, refreshed.stderr)
        checked = self.run_script("verify", self.out, "--key", public)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertTrue(checked.stdout.startswith("OK "))

        serving = threading.Thread(target=server.serve_forever)
        serving.start()
        self.addCleanup(serving.join)
        self.addCleanup(server.shutdown)
        # The launcher's request, query and all: a static host answers the file.
        with urllib.request.urlopen(f"{base_url}/api/update/check?current_version=1.0.0",
                                    timeout=10) as answer:
            reply = json.loads(answer.read().decode("utf-8"))
        with urllib.request.urlopen(reply["download_url"], timeout=10) as answer:
            archive = answer.read()
        self.assertEqual(len(archive), reply["size"])
        self.assertEqual(hashlib.sha256(archive).hexdigest(), reply["sha256"])
        # Refreshed on this computer's clock: about 30 days ahead, not the 1 published with.
        expires = datetime.datetime.strptime(reply["expires"], "%Y-%m-%dT%H:%M:%S%z")
        ahead = expires - datetime.datetime.now(datetime.timezone.utc)
        self.assertTrue(datetime.timedelta(days=29) < ahead <= datetime.timedelta(days=30), ahead)

    def test_usage_errors_exit_2(self):
        for args in [[], ["publish", self.payload], ["verify"], ["sign", self.payload],
                     ["keygen", "--private-key", "k.pem"]]:
            with self.subTest(args=args):
                status, _, err = support.run_command(*args)
                self.assertEqual(status, 2)
                self.assertIn("usage: damsul_publish.py", err)
