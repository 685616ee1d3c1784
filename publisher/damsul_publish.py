#!/usr/bin/python3
"""Publishes the app payload as a signed release for the update service.

    damsul_publish.py keygen --private-key release.pem --public-key release.pub.pem
        [--passphrase-env NAME | --no-passphrase]
    damsul_publish.py publish PAYLOAD_DIR --version 2.0.0 --base-url https://updates.example.com \\
        --key release.pem --out release/ [--channel NAME] [--notes notes.txt]
        [--expires-in DAYS] [--deltas N] [--passphrase-env NAME] [--allow-readable-key]
        [--keep-bytecode] [--install DIR] [--new-public-key NEW.pub.pem]
    damsul_publish.py refresh release/ --key release.pem [--channel NAME] [SIGNING OPTIONS]
    damsul_publish.py promote release/ 2.0.0 --to stable [--from NAME] [--percent N]
        --key release.pem [SIGNING OPTIONS]
    damsul_publish.py rollout release/ 2.0.0 --percent N [--channel NAME] --key release.pem
        [SIGNING OPTIONS]
    damsul_publish.py halt release/ 2.0.0 [--channel NAME] --key release.pem [SIGNING OPTIONS]
    damsul_publish.py status release/
    damsul_publish.py verify release/ --key release.pub.pem

SIGNING OPTIONS: [--expires-in DAYS] [--passphrase-env NAME] [--allow-readable-key]

Exit status: 0 done, 1 refused or failed (each reason on standard error),
2 wrong usage.
"""

import argparse
import os
import sys

import key_passphrase
import payload_check
import release_archive
import release_channels
import release_delta
import release_keys
import release_names
import release_publish
import release_refresh
import release_reply
import release_status
import release_verify


def _error(line):
    print(f"error: {line}", file=sys.stderr)


def _warn(line):
    print(f"warning: {line}", file=sys.stderr)


def _refuse(lines):
    for line in lines:
        _error(line)
    return 1


def _new_key_passphrase(args):
    """The new key's passphrase, or None for an unencrypted key."""
    if args.no_passphrase:
        _warn(f"{args.private_key}: written without a passphrase: whoever can read the file "
              "can sign releases")
        return None
    return key_passphrase.for_new_key(args.passphrase_env, args.private_key)


def keygen(args):
    private_path, public_path = args.private_key, args.public_key
    if os.path.abspath(private_path) == os.path.abspath(public_path):
        return _refuse([f"{private_path}: the private and the public key need two files"])
    existing = [path for path in (private_path, public_path) if os.path.lexists(path)]
    if existing:
        return _refuse([f"{path}: already exists; a key file is never overwritten"
                        for path in existing])
    try:
        passphrase = _new_key_passphrase(args)
    except key_passphrase.Unavailable as e:
        return _refuse([str(e), "no key was made"])
    key = release_keys.generate_private_key()
    try:
        release_keys.create_private_key_file(private_path,
                                             release_keys.private_key_pem(key, passphrase))
    except OSError as e:
        return _refuse([f"{private_path}: cannot be created: {e.strerror}"])
    try:
        release_keys.create_public_key_file(public_path,
                                            release_keys.public_key_pem(key.public_key()))
    except OSError as e:
        os.remove(private_path)  # a private key whose public half nobody has is of no use
        return _refuse([f"{public_path}: cannot be created: {e.strerror}"])
    protection = "not encrypted" if passphrase is None else "encrypted with the passphrase"
    print(f"private key: {private_path} ({protection}; keep it secret, it signs releases)")
    print(f"public key:  {public_path}")
    print(f"key id: {release_keys.key_id(key.public_key())}")
    return 0


def publish(args):
    request = release_publish.Request(
        payload=args.payload, version=args.version, base_url=args.base_url, key=args.key,
        out=args.out, notes=args.notes, keep_bytecode=args.keep_bytecode,
        expires_in_days=args.expires_in, passphrase_env=args.passphrase_env,
        allow_readable_key=args.allow_readable_key, warn=_warn, deltas=args.deltas,
        channel=args.channel, install=args.install, new_public_key=args.new_public_key)
    try:
        release = release_publish.publish(request)
    except release_publish.Refused as refused:
        return _refuse(refused.problems + [f"nothing was published to {args.out}"])
    except (OSError, release_archive.PayloadChanged, release_publish.SigningFailed) as e:
        return _refuse([f"publishing failed, nothing was published: {e}"])
    print(f"published {release.archive}\n"
          f"  size:    {release.size} bytes\n"
          f"  sha256:  {release.sha256}\n"
          f"  signed with key {release.key_id}\n"
          f"  reply expires {release.expires}")
    _print_install_files(release)
    for delta in release.deltas:
        print(f"published {delta.path} (from {delta.from_version})\n"
              f"  size:    {delta.size} bytes\n"
              f"  sha256:  {delta.sha256}")
    return 0


def _print_install_files(release):
    if release.install_files:
        print(f"  install files: {release.install_files} (a release that carries them has no "
              "deltas)")
    if release.new_key_id:
        print(f"  carries the new release key {release.new_key_id}: installs take only releases "
              "signed with it after this one")


def _signing_request(args, channel):
    return release_refresh.Request(
        folder=args.folder, key=args.key, expires_in_days=args.expires_in,
        passphrase_env=args.passphrase_env, allow_readable_key=args.allow_readable_key,
        warn=_warn, channel=channel)


def _sign_again(done_word, doing_word, change):
    """Runs `change()` (a reply signed again) and reports it: exit status."""
    try:
        done = change()
    except release_publish.Refused as refused:
        return _refuse(refused.problems + ["the reply was left as it was"])
    except (OSError, release_publish.SigningFailed) as e:
        return _refuse([f"{doing_word} failed, the reply was left as it was: {e}"])
    print(f"{done_word} {done.reply} (version {done.version}): expires {done.expires}, signed with "
          f"key {done.key_id}")
    return 0


def refresh(args):
    return _sign_again("refreshed", "refreshing", lambda: release_refresh.refresh(
        _signing_request(args, args.channel)))


def promote(args):
    return _sign_again("promoted", "promoting", lambda: release_channels.promote(
        _signing_request(args, args.to), args.version, args.source, args.percent))


def rollout(args):
    return _sign_again("rolled out", "rolling out", lambda: release_channels.rollout(
        _signing_request(args, args.channel), args.version, args.percent))


def halt(args):
    return _sign_again("halted", "halting", lambda: release_channels.halt(
        _signing_request(args, args.channel), args.version))


def status(args):
    try:
        lines = release_status.status(args.folder)
    except OSError as e:
        return _refuse([f"{args.folder}: cannot be listed: {e.strerror}"])
    print("\n".join(lines))
    return 0


def verify(args):
    public_keys = []
    for path in args.key:
        try:
            public_keys.append(release_keys.load_public_key(path))
        except release_keys.KeyFileError as e:
            return _refuse([f"--key {e}"])
    verified, releases, failures = release_verify.verify_release(args.folder, public_keys)
    if failures:
        return _refuse(failures)
    for channel, found in verified:
        on = "" if channel == release_names.STABLE_CHANNEL else f" on channel {channel}"
        print(f"OK {found.archive}{on}: {found.size} bytes, sha256 {found.sha256}, "
              f"signed with key {found.key_id}; the reply expires {found.expires}")
        _print_install_files(found)
    ids = ", ".join(release_keys.key_id(key) for key in public_keys)
    print(f"OK every release in {args.folder}: {releases.archives} archives and "
          f"{releases.deltas} deltas, each signed with key {ids}")
    return 0


def _days(text):
    """--expires-in: a whole number of days, 1 to the most a reply may hold."""
    if not text.isascii() or not text.isdigit() or not 1 <= int(text) <= \
            release_reply.MAX_EXPIRY_DAYS:
        raise argparse.ArgumentTypeError(
            f"{text!r} is no whole number of days from 1 to {release_reply.MAX_EXPIRY_DAYS}")
    return int(text)


def _delta_count(text):
    """--deltas: a whole number of earlier releases, 0 to the most allowed."""
    if not text.isascii() or not text.isdigit() or int(text) > release_delta.MAX_COUNT:
        raise argparse.ArgumentTypeError(
            f"{text!r} is no whole number from 0 to {release_delta.MAX_COUNT}")
    return int(text)


def _percent(text):
    """--percent: a whole number of percent, 0 to 100."""
    if not text.isascii() or not text.isdigit() or int(text) > 100:
        raise argparse.ArgumentTypeError(f"{text!r} is no whole number from 0 to 100")
    return int(text)


def _channel_option(command, help_text):
    command.add_argument("--channel", default=release_names.STABLE_CHANNEL, metavar="NAME",
                         help=help_text + f" (default {release_names.STABLE_CHANNEL})")


def _release_command(commands, name, help_text, version_help, run):
    """A command that signs a channel's reply again for one release of a release
    folder."""
    command = commands.add_parser(name, help=help_text)
    command.add_argument("folder", metavar="DIR", help="the release folder")
    command.add_argument("version", metavar="VERSION", help=version_help)
    _signing_options(command)
    command.set_defaults(run=run)
    return command


def _signing_options(command):
    command.add_argument("--key", required=True, metavar="PRIVATE.pem",
                         help="the signing key (keygen's private key)")
    command.add_argument("--expires-in", type=_days, metavar="DAYS",
                         default=release_reply.DEFAULT_EXPIRY_DAYS,
                         help="days until the check reply expires and must be refreshed "
                              f"(default {release_reply.DEFAULT_EXPIRY_DAYS})")
    command.add_argument("--passphrase-env", metavar="NAME",
                         help="take an encrypted key's passphrase from this environment "
                              "variable instead of asking on the terminal")
    command.add_argument("--allow-readable-key", action="store_true",
                         help="only warn when others can read the private key file")


def argument_parser():
    parser = argparse.ArgumentParser(
        prog="damsul_publish.py",
        description="Publishes the app payload as a signed release for the update service.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    made = commands.add_parser("keygen", help="make a release signing key pair (ECDSA P-256)")
    made.add_argument("--private-key", required=True, metavar="PRIVATE.pem",
                      help="new file for the private key (created with mode 0600), encrypted "
                           "with a passphrase asked twice on the terminal")
    made.add_argument("--public-key", required=True, metavar="PUBLIC.pem",
                      help="new file for the public key")
    protection = made.add_mutually_exclusive_group()
    protection.add_argument("--passphrase-env", metavar="NAME",
                            help="take the passphrase from this environment variable")
    protection.add_argument("--no-passphrase", action="store_true",
                            help="write the private key unencrypted")
    made.set_defaults(run=keygen)

    published = commands.add_parser(
        "publish", help="check a payload folder and write a signed release folder")
    published.add_argument("payload", metavar="PAYLOAD_DIR", help="the app payload folder")
    published.add_argument("--version", required=True,
                           help="the release's version, higher than every release in --out")
    published.add_argument("--base-url", required=True, metavar="URL",
                           help="https:// address the release folder will be served from")
    published.add_argument("--notes", metavar="FILE", help="release notes, UTF-8 text")
    published.add_argument("--out", required=True, metavar="DIR",
                           help="release folder to write (created when missing)")
    published.add_argument("--keep-bytecode", action="store_true",
                           help=f"allow {payload_check.BYTECODE_FOLDER} folders and "
                                f"{payload_check.BYTECODE_SUFFIX} files in the payload")
    published.add_argument("--deltas", type=_delta_count, metavar="N",
                           default=release_delta.DEFAULT_COUNT,
                           help="also write a delta from each of the N newest earlier releases "
                                f"in --out (default {release_delta.DEFAULT_COUNT}; 0: none)")
    _channel_option(published, "the channel whose current release it becomes")
    published.add_argument("--install", metavar="DIR",
                           help="install files to carry: a folder that mirrors the install root "
                                "(the executables, files below _internal but no app)")
    published.add_argument("--new-public-key", metavar="NEW.pub.pem",
                           help="carry this new release key (keygen's public key) as "
                                "_internal/update_key.pem; later releases are signed with its "
                                "private half")
    _signing_options(published)
    published.set_defaults(run=publish)

    refreshed = commands.add_parser(
        "refresh", help="sign a release folder's check reply again with a new expiry")
    refreshed.add_argument("folder", metavar="DIR", help="the release folder")
    _channel_option(refreshed, "the channel whose reply is signed again")
    _signing_options(refreshed)
    refreshed.set_defaults(run=refresh)

    promoted = _release_command(
        commands, "promote", "make a release of another channel the current one of a channel, "
                             "archive and signature as they are", "the release to promote", promote)
    promoted.add_argument("--to", required=True, metavar="NAME",
                          help="the channel it becomes the current release of")
    promoted.add_argument("--from", dest="source", metavar="NAME",
                          help="the channel whose current release it is (default: the one "
                               "channel that offers it)")
    promoted.add_argument("--percent", type=_percent, metavar="N",
                          help="offer it to N %% of the installs only (default: to all)")

    rolled = _release_command(
        commands, "rollout", "offer a channel's current release to a share of the installs",
        "the channel's current release", rollout)
    rolled.add_argument("--percent", type=_percent, required=True, metavar="N",
                        help="the share of the installs, 0 to 100; raising it keeps every "
                             "install that was in")
    _channel_option(rolled, "the channel")

    halted = _release_command(
        commands, "halt", "stop offering a channel's current release to installs without it",
        "the channel's current release", halt)
    _channel_option(halted, "the channel")

    listed = commands.add_parser(
        "status", help="list each channel's current release and every release's files")
    listed.add_argument("folder", metavar="DIR", help="the release folder")
    listed.set_defaults(run=status)

    checked = commands.add_parser("verify", help="check a release folder before uploading it")
    checked.add_argument("folder", metavar="DIR", help="the release folder")
    checked.add_argument("--key", required=True, metavar="PUBLIC.pem", action="append",
                         help="a public key the releases are signed with; after a key rotation "
                              "give the key before it and the new one (every signature must "
                              "verify with one of them)")
    checked.set_defaults(run=verify)
    return parser


def main(argv=None):
    args = argument_parser().parse_args(argv)
    return args.run(args)


if __name__ == "__main__":
    sys.exit(main())
