"""A release folder's channels and the commands that change what a channel
offers, each by signing the channel's reply again (release_refresh.sign_again)
and writing nothing else:

- promote V --to C [--from S]: the release V, the current one of channel S (by
  default of the one channel that offers it), becomes the current one of C:
  the same archive, signature and deltas, a new signed reply;
- rollout V --percent N: the channel's release V is offered to N % of the
  installs (`"rollout": {"percent": N, "since": now}`); raising N keeps every
  install that was in (the launcher's rule);
- halt V: the channel's release V is offered to nobody any more
  (`update_available` false, a share of 0); installs that have it keep it, and
  the next release published to the channel, or `rollout`, offers again.

The stable channel's reply is `api/update/check`, where it always was; every
other channel's is `api/update/{channel}/check`.
"""

import os

import input_files
import release_names
import release_publish
import release_refresh
import release_reply
import release_version


def channels(folder):
    """The channels that have a reply in `folder`, stable first, the others in
    the order of their names."""
    found = []
    if os.path.lexists(release_publish.reply_path(folder)):
        found.append(release_names.STABLE_CHANNEL)
    update = os.path.join(folder, *release_names.CHECK_REPLY_PATH[:-1])
    try:
        names = sorted(os.listdir(update))
    except OSError:
        return found
    for name in names:
        if (name != release_names.STABLE_CHANNEL and not release_names.channel_problem(name)
                and os.path.isdir(os.path.join(update, name))
                and os.path.lexists(release_publish.reply_path(folder, name))):
            found.append(name)
    return found


def current_version(folder, channel):
    """The version the channel's reply names, or None when it names none."""
    try:
        reply = release_reply.parse(input_files.read_regular(
            release_publish.reply_path(folder, channel), follow_links=False,
            limit=release_reply.MAX_BYTES))
    except (OSError, release_reply.ReplyError):
        return None
    version = reply.get("version")
    return version if isinstance(version, str) else None


def _not_current(channel, version, reply):
    if reply.get("version") == version:
        return []
    return [f"{version}: not the current release of channel {channel} (that is "
            f"{reply.get('version')}); only a channel's current release can be changed"]


def rollout(request, version, percent):
    """Offers the channel's current release `version` to `percent` % of the installs."""
    return release_refresh.sign_again(request, release_refresh.Change(
        problems=lambda reply: _not_current(request.channel, version, reply),
        make=lambda data, reply, expires: release_reply.changed(
            data, {"update_available": True, **_share(percent), "expires": expires})))


def halt(request, version):
    """Offers the channel's current release `version` to nobody any more."""
    return release_refresh.sign_again(request, release_refresh.Change(
        problems=lambda reply: _not_current(request.channel, version, reply),
        make=lambda data, reply, expires: release_reply.changed(
            data, {"update_available": False, **_share(0), "expires": expires})))


def _source_channel(folder, version, target, named):
    """The channel to promote `version` from: `named`, or the one channel other
    than `target` whose current release it is. (channel, problems)"""
    if named is not None:
        return named, []
    offering = [c for c in channels(folder) if c != target and current_version(folder, c) == version]
    if len(offering) == 1:
        return offering[0], []
    if not offering:
        return None, [f"{version}: not the current release of any channel but {target}; "
                      "publish it to a channel first"]
    return None, [f"{version}: the current release of the channels {', '.join(offering)}; "
                  "name one with --from"]


def _step_back(folder, target, version):
    """Why `version` would take `target` back to a lower release, if it would."""
    current = current_version(folder, target)
    if current is None or release_version.parse(current) is None:
        return []
    if release_version.compare(current, version) > 0:
        return [f"{version}: lower than {current}, the current release of channel {target}; "
                "a channel never steps back"]
    return []


def _share(percent):
    """The reply entries of an offer to `percent` % of the installs (None: all)."""
    if percent is None:
        return {}
    return {"rollout": release_reply.rollout(percent, release_reply.format_time(
        release_reply.utc_now()))}


def promote(request, version, source=None, percent=None):
    """Makes the release `version`, the current one of the channel `source`
    (by default the one channel other than request.channel that offers it),
    the current one of request.channel, offered to every install or to
    `percent` % of them."""
    if source is None and os.path.isdir(request.folder) and \
            not release_names.channel_problem(request.channel):
        source, problems = _source_channel(request.folder, version, request.channel, None)
        if problems:
            raise release_publish.Refused(problems)
    if source == request.channel:
        raise release_publish.Refused([f"--from {source}: the release would be promoted to "
                                       "the channel it is on"])
    return release_refresh.sign_again(request, release_refresh.Change(
        problems=lambda reply: (_not_current(source, version, reply)
                                or _step_back(request.folder, request.channel, version)),
        make=lambda data, reply, expires: release_reply.changed(
            data, {"update_available": True, **_share(percent), "expires": expires},
            removed=() if percent is not None else ("rollout",)),
        source=source))
