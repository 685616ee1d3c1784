"""The names a release is published under: its version, archive and addresses."""

import re
import urllib.parse

import release_version

# The version becomes part of file names on the server and on the user's disk.
MAX_VERSION_LENGTH = 64
_ARCHIVE_NAME = re.compile(r"app-(.+)\.zip", re.DOTALL)
_DELTA_NAME = re.compile(r"app-(.+)\.delta\.zip", re.DOTALL)
_DELTA_JOIN = "-to-"

# Plain http is only for a server on this computer (tests, staging by hand).
_LOOPBACK_HOSTS = ("127.0.0.1", "localhost", "::1")

# Where the launcher asks, below the service's base address.
CHECK_REPLY_PATH = ("api", "update", "check")
# The reply's signature, beside it: a signature file named as an archive's is.
CHECK_REPLY_SIGNATURE = CHECK_REPLY_PATH[-1] + ".sig"

# Release channels. An install that follows `stable` asks where installs always
# asked (api/update/check); one that follows another channel asks at
# api/update/{channel}/check. The name is part of that address: letters,
# digits, '-' and '_', as the launcher accepts them, and never the reply's own
# file name, which the stable reply holds.
STABLE_CHANNEL = "stable"
MAX_CHANNEL_LENGTH = 32
_CHANNEL_NAME = re.compile(r"[A-Za-z0-9_-]+")


def archive_name(version):
    return f"app-{version}.zip"


def signature_name(version):
    return archive_name(version) + ".sig"


def delta_name(from_version, version):
    """The delta from release `from_version` to `version`, beside its full archive."""
    return f"app-{from_version}-to-{version}.delta.zip"


def delta_signature_name(from_version, version):
    return delta_name(from_version, version) + ".sig"


def delta_versions(name):
    """(FROM, V) of a delta's name `app-{FROM}-to-{V}.delta.zip`, or None; the
    first split into two versions."""
    found = _DELTA_NAME.fullmatch(name)
    if not found:
        return None
    versions = found.group(1)
    at = versions.find(_DELTA_JOIN)
    while at != -1:
        first, second = versions[:at], versions[at + len(_DELTA_JOIN):]
        if release_version.parse(first) is not None and release_version.parse(second) is not None:
            return first, second
        at = versions.find(_DELTA_JOIN, at + 1)
    return None


def is_delta_name(name):
    """Whether `name` is `app-{FROM}-to-{V}.delta.zip` for two versions."""
    return delta_versions(name) is not None


def archive_version(name):
    """The version text in a release archive's file name, or None for a name
    that is no `app-{V}.zip` (temporary names start with a dot), a delta's
    name included."""
    found = _ARCHIVE_NAME.fullmatch(name)
    return found.group(1) if found and not is_delta_name(name) else None


def version_problem(version):
    """Why `version` cannot name a release, or None."""
    if not version:
        return "the version is empty"
    if len(version) > MAX_VERSION_LENGTH:
        return f"the version is longer than {MAX_VERSION_LENGTH} characters"
    if release_version.parse(version) is None:
        return "not a version: " + release_version.DESCRIPTION
    if is_delta_name(archive_name(version)):
        return "its archive's name would read as a delta's (app-{FROM}-to-{V}.delta.zip)"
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


def delta_url(base_url, from_version, version):
    return base_url.rstrip("/") + "/" + delta_name(from_version, version)


def last_path_segment(url):
    return urllib.parse.urlsplit(url).path.rsplit("/", 1)[-1]


def channel_problem(channel):
    """Why `channel` cannot name a release channel, or None."""
    if not channel or len(channel) > MAX_CHANNEL_LENGTH or not _CHANNEL_NAME.fullmatch(channel):
        return (f"a channel is 1 to {MAX_CHANNEL_LENGTH} letters, digits, '-' or '_' (it becomes "
                "part of the check's address)")
    if channel.lower() == CHECK_REPLY_PATH[-1]:
        return f"{CHECK_REPLY_PATH[-1]!r} is the stable reply's own file name"
    return None


def reply_folders(channel):
    """The folders of the channel's reply below the release folder."""
    own = () if channel == STABLE_CHANNEL else (channel,)
    return CHECK_REPLY_PATH[:-1] + own
