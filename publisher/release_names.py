"""The names a release is published under: its version, archive and addresses."""

import re
import urllib.parse

# The version becomes part of file names on the server and on the user's disk.
_VERSION = re.compile(r"[A-Za-z0-9_+-][A-Za-z0-9._+-]*\Z")
MAX_VERSION_LENGTH = 64

# Plain http is only for a server on this computer (tests, staging by hand).
_LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1")

# Where the launcher asks, below the service's base address.
CHECK_REPLY_PATH = ("api", "update", "check")


def archive_name(version):
    return f"app-{version}.zip"


def signature_name(version):
    return archive_name(version) + ".sig"


def version_problem(version):
    """Why `version` cannot name a release, or None."""
    if not version:
        return "the version is empty"
    if len(version) > MAX_VERSION_LENGTH:
        return f"the version is longer than {MAX_VERSION_LENGTH} characters"
    if version.startswith("."):
        return "the version starts with a dot"
    if not _VERSION.match(version):
        return ("the version may hold only the letters A-Z and a-z, the digits 0-9 "
                "and . _ - +")
    return None


def base_url_problem(url):
    """Why `url` cannot be the address the release is served from, or None."""
    if any(c.isspace() or ord(c) < 0x20 or ord(c) == 0x7F for c in url):
        return "the address holds white space or control characters"
    if "?" in url or "#" in url:
        return "the address may not carry a query (?) or a fragment (#)"
    try:
        parts = urllib.parse.urlsplit(url)
        host = parts.hostname
        parts.port  # raises ValueError for a port that is no number in range
    except ValueError:
        return "the address has an invalid host or port"
    if parts.scheme not in ("https", "http"):
        return "the address must start with https://"
    if not host:
        return "the address has no host"
    if parts.username is not None or parts.password is not None:
        return "the address may not carry a user name or password"
    if parts.scheme == "http" and host not in _LOOPBACK_HOSTS:
        return "plain http:// is accepted only for 127.0.0.1, localhost and [::1]; use https://"
    return None


def download_url(base_url, version):
    return base_url.rstrip("/") + "/" + archive_name(version)


def last_path_segment(url):
    return urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1]
