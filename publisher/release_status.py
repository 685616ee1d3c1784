"""What a release folder offers, for the team to read: each channel's current
release with its share, deltas and expiry, then every release in the folder
with its files."""

import os

import input_files
import release_channels
import release_names
import release_publish
import release_reply
import release_version


def _share(reply):
    if release_reply.is_halted(reply):
        return f"halted since {reply['rollout']['since']}"
    percent = release_reply.rollout_percent(reply)
    if percent is None:
        return "a share that is not as published"
    if "rollout" not in reply:
        return "offered to every install"
    return f"offered to {percent} % of the installs since {reply['rollout']['since']}"


def _expiry(reply, now):
    expires = reply.get("expires")
    if release_reply.parse_expires(expires) is None:
        return "no valid expiry"
    return f"expired at {expires}" if release_reply.has_expired(expires, now) else \
        f"expires {expires}"


def channel_lines(folder, channel, now):
    path = release_publish.reply_path(folder, channel)
    try:
        reply = release_reply.parse(input_files.read_regular(
            path, follow_links=False, limit=release_reply.MAX_BYTES))
    except (OSError, release_reply.ReplyError) as e:
        return [f"channel {channel}: {path} cannot be read ({e})"]
    deltas = [entry.get("from") for entry in reply.get("deltas", [])
              if isinstance(entry, dict)] if isinstance(reply.get("deltas"), list) else []
    return [f"channel {channel}: {reply.get('version')}, {_share(reply)}, "
            f"{'deltas from ' + ', '.join(map(str, deltas)) if deltas else 'no deltas'}, "
            f"{_expiry(reply, now)}"]


def _file_line(folder, name):
    path = os.path.join(folder, name)
    try:
        size = f"{os.lstat(path).st_size} bytes"
    except OSError:
        size = "missing"
    signature = "signed" if os.path.lexists(path + ".sig") else "NO .sig"
    return f"{name} ({size}, {signature})"


def release_lines(folder, names, offered):
    """One line per release in `names` (the folder's file names), newest first,
    with the channels that offer it and its deltas."""
    versions = [v for v in map(release_names.archive_version, names)
                if v is not None and release_version.parse(v) is not None]
    versions.sort(key=release_version.parse, reverse=True)
    lines = []
    for version in versions:
        on = [channel for channel, current in offered if current == version]
        lines.append(f"  {version}: {_file_line(folder, release_names.archive_name(version))}"
                     + (f", current on {', '.join(on)}" if on else ""))
        for name in names:
            found = release_names.delta_versions(name)
            if found and found[1] == version:
                lines.append(f"    delta from {found[0]}: {_file_line(folder, name)}")
    return lines


def status(folder):
    """The lines that describe the release folder; OSError when it cannot be listed."""
    names = sorted(os.listdir(folder))
    now = release_reply.utc_now()
    channels = release_channels.channels(folder)
    lines = []
    for channel in channels:
        lines += channel_lines(folder, channel, now)
    if not channels:
        lines.append("no channel has a reply yet")
    offered = [(c, release_channels.current_version(folder, c)) for c in channels]
    lines.append("releases:")
    lines += release_lines(folder, names, offered) or ["  none"]
    return lines
