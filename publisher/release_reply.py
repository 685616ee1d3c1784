"""The check reply, `api/update/check`: what a client is told about the release.

One JSON object in UTF-8, two-space indented, with a final newline:

    {
      "update_available": true,
      "version": "2.0.0",
      "download_url": "https://updates.example.com/app-2.0.0.zip",
      "release_notes": "...",
      "sha256": "<the archive's SHA-256, 64 lower-case hex digits>",
      "size": <the archive's size in bytes>,
      "deltas": [{"from": "1.9.0", "url": "https://updates.example.com/app-1.9.0-to-2.0.0.delta.zip",
                  "sha256": "...", "size": <the delta's size>}, ...],
      "expires": "2027-01-14T18:30:00Z"
    }

`deltas` lists the deltas from earlier releases, newest base first; a reply
without any has no `deltas`. A release that carries install files has
`"install_files": true` after `size` and no deltas; any other has no
`install_files`.

A reply may offer its release to a share of the installs only:
`"rollout": {"percent": N, "since": "2027-01-14T18:30:00Z"}`, N a whole number
from 0 to 100 and `since` when the share was set; an install takes the release
when its bucket for the version lies under N (the launcher's rule). No
`rollout`: every install. A halted release has `"update_available": false` and
a share of 0, so that launchers from before shares take it neither.

`expires` is a UTC time in RFC 3339 form with whole seconds and "Z"; from that
second on the reply counts as expired. The reply is signed as an archive is,
over the SHA-256 of the file's bytes, into `api/update/check.sig`.
"""

import datetime
import json
import re

import release_names

DELTA_FIELDS = ("from", "url", "sha256", "size")
# Present, and true, only in the reply of a release that carries install files.
INSTALL_FILES = "install_files"
FIELDS = ("update_available", "version", "download_url", "release_notes", "sha256", "size",
          "expires")
MAX_BYTES = 1 << 20  # a client reads no more of the reply
DEFAULT_EXPIRY_DAYS = 30
MAX_EXPIRY_DAYS = 3650
_EXPIRES_FORMAT = "%Y-%m-%dT%H:%M:%SZ"
_EXPIRES = re.compile(r"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z")
_SHA256_HEX = re.compile(r"[0-9a-f]{64}")


class ReplyError(ValueError):
    """Bytes that are no reply object; the message says why."""


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def expiry(days):
    """The `expires` text for `days` days from now, to the whole second."""
    return format_time(utc_now() + datetime.timedelta(days=days))


def format_time(moment):
    return moment.astimezone(datetime.timezone.utc).strftime(_EXPIRES_FORMAT)


def parse_expires(text):
    """The moment an `expires` text names (an aware datetime), or None."""
    if not isinstance(text, str) or not _EXPIRES.fullmatch(text):
        return None
    try:
        moment = datetime.datetime.strptime(text, _EXPIRES_FORMAT)
    except ValueError:  # e.g. a 30th of February
        return None
    return moment.replace(tzinfo=datetime.timezone.utc)


def has_expired(expires, now=None):
    """Whether the reply with this `expires` text no longer holds."""
    return (now or utc_now()) >= parse_expires(expires)


def delta_entry(from_version, url, sha256, size):
    return {"from": from_version, "url": url, "sha256": sha256, "size": size}


def text(version, download_url, notes, sha256, size, expires, deltas=(), install_files=False):
    """The reply's bytes; `deltas` as delta_entry gives them; `install_files`
    announces a release that carries install files (release_install.py)."""
    reply = {
        "update_available": True,
        "version": version,
        "download_url": download_url,
        "release_notes": notes,
        "sha256": sha256,
        "size": size,
    }
    if deltas:
        reply["deltas"] = list(deltas)
    if install_files:
        reply[INSTALL_FILES] = True
    reply["expires"] = expires
    return _serialized(reply)


def _serialized(reply):
    return (json.dumps(reply, ensure_ascii=False, indent=2) + "\n").encode("utf-8")


def _object_without_repeats(pairs):
    found = {}
    for key, value in pairs:
        if key in found:
            raise ReplyError(f"the key {json.dumps(key)} appears twice")
        found[key] = value
    return found


def _no_constant(name):
    raise ReplyError(f"{name} is no JSON number")


def parse(data):
    """The reply object of `data`, its keys in their order; ReplyError for
    anything but one JSON object in UTF-8 with each key once."""
    try:
        reply = json.loads(data.decode("utf-8"), object_pairs_hook=_object_without_repeats,
                           parse_constant=_no_constant)
    except UnicodeDecodeError as e:
        raise ReplyError(f"not UTF-8 (byte {e.start})") from None
    except json.JSONDecodeError as e:
        raise ReplyError(f"not JSON: {e}") from None
    if not isinstance(reply, dict):
        raise ReplyError("not a JSON object")
    return reply


def rollout(percent, since):
    return {"percent": percent, "since": since}


def rollout_percent(reply):
    """The share of installs the reply offers its release to (100 without a
    `rollout`), or None for a `rollout` that is not as published."""
    if "rollout" not in reply:
        return 100
    entry = reply["rollout"]
    if not isinstance(entry, dict) or sorted(entry) != ["percent", "since"]:
        return None
    percent = entry["percent"]
    if not isinstance(percent, int) or isinstance(percent, bool) or not 0 <= percent <= 100:
        return None
    return percent if parse_expires(entry["since"]) is not None else None


def is_halted(reply):
    return reply.get("update_available") is False and reply.get("rollout", {}).get("percent") == 0


def rollout_problem(reply):
    """Why the reply's share or its offer is not as published, or None."""
    if rollout_percent(reply) is None:
        return ("rollout: must be {\"percent\": a whole number from 0 to 100, \"since\": a UTC "
                "time}")
    if reply.get("update_available") is False and not is_halted(reply):
        return "update_available: must be true (false only for a halted release)"
    return None


def field_problem(reply, key):
    """Why the reply's entry `key` is not as published, or None."""
    if key not in reply:
        return "is missing"
    value = reply[key]
    if key == "update_available":
        return None if isinstance(value, bool) else "must be true or false"
    if key == "size":
        ok = isinstance(value, int) and not isinstance(value, bool) and value >= 0
        return None if ok else "must be a whole number of bytes"
    if key == "url":
        return release_names.base_url_problem(value) if isinstance(value, str) else \
            "must be text"
    if key == "from":
        return release_names.version_problem(value) if isinstance(value, str) else \
            "must be text"
    if not isinstance(value, str):
        return "must be text"
    if key == "version":
        return release_names.version_problem(value)
    if key == "download_url":
        return release_names.base_url_problem(value)
    if key == "sha256" and not _SHA256_HEX.fullmatch(value):
        return "must be 64 lower-case hex digits"
    if key == "expires" and parse_expires(value) is None:
        return "must be a UTC time such as 2027-01-14T18:30:00Z"
    return None


def problems(reply, fields=FIELDS):
    """Why the reply's entries `fields`, its share and its deltas are not as
    published: one line each, the entry's name first."""
    found = [f"{key}: {problem}" for key in fields if (problem := field_problem(reply, key))]
    if (problem := rollout_problem(reply)):
        found.append(problem)
    return found + delta_entries_problems(reply)


def delta_entries_problems(reply):
    """Why the reply's `deltas`, when it has them, are not as published: one
    line each, the entry's place first."""
    if "deltas" not in reply:
        return []
    deltas = reply["deltas"]
    if not isinstance(deltas, list) or not deltas:
        return ["deltas: must be a list of one delta or more"]
    problems = []
    for place, entry in enumerate(deltas):
        if not isinstance(entry, dict):
            problems.append(f"deltas[{place}]: must be an object")
            continue
        problems += [f"deltas[{place}]: {key}: {problem}" for key in DELTA_FIELDS
                     if (problem := field_problem(entry, key))]
    return problems


def install_files_problem(reply):
    """Why the reply's `install_files`, when it has one, is not as published."""
    if INSTALL_FILES in reply and reply[INSTALL_FILES] is not True:
        return f"{INSTALL_FILES}: must be true when present"
    return None


def with_expiry(data, expires):
    """The reply `data` with `expires` set, every other entry as it was and in
    its place; a reply as published differs in that value's bytes only."""
    return changed(data, {"expires": expires})


def changed(data, updates, removed=()):
    """The reply `data` with the entries `updates` set and those named in
    `removed` left out, every other entry as it was and in its place; a new
    entry goes before `expires`."""
    reply = {key: value for key, value in parse(data).items() if key not in removed}
    new = {key: value for key, value in updates.items() if key not in reply}
    reply.update((key, value) for key, value in updates.items() if key in reply)
    ordered = {}
    for key, value in reply.items():
        if key == "expires":
            ordered.update(new)
            new = {}
        ordered[key] = value
    ordered.update(new)
    return _serialized(ordered)
