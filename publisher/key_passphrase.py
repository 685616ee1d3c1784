"""The passphrase of the private key: typed on a terminal, or, on a build
machine, taken from an environment variable that the command line names.

The passphrase is the UTF-8 text typed or stored, as bytes.
"""

import getpass
import os
import sys


class Unavailable(Exception):
    """No passphrase can be had; the message says why and what to pass."""


def stdin_is_terminal():
    return sys.stdin is not None and sys.stdin.isatty()


def ask(prompt):
    """One line typed on the terminal, not echoed."""
    return getpass.getpass(prompt)


def from_environment(name):
    value = os.environ.get(name)
    if not value:
        raise Unavailable(f"--passphrase-env {name}: the environment variable is "
                          f"{'empty' if value == '' else 'not set'}")
    return os.fsencode(value)


def _typed(prompt):
    try:
        return ask(prompt).encode("utf-8")
    except EOFError:
        raise Unavailable("no passphrase was typed") from None


def for_new_key(environment_name, path):
    """The passphrase for a new key: from the named variable, or typed twice."""
    if environment_name is not None:
        return from_environment(environment_name)
    if not stdin_is_terminal():
        raise Unavailable("no terminal to ask for the passphrase on: pass --passphrase-env NAME "
                          "to take it from an environment variable, or --no-passphrase for a "
                          "key without one")
    passphrase = _typed(f"Passphrase for {path}: ")
    if not passphrase:
        raise Unavailable("the passphrase is empty; pass --no-passphrase for a key without one")
    if _typed("The same passphrase again: ") != passphrase:
        raise Unavailable("the two passphrases differ")
    return passphrase


def for_key(environment_name, path):
    """The passphrase of an encrypted key file: from the named variable, or typed."""
    if environment_name is not None:
        return from_environment(environment_name)
    if not stdin_is_terminal():
        raise Unavailable(f"--key {path}: the private key is encrypted and there is no terminal "
                          "to ask for its passphrase on; pass --passphrase-env NAME to take it "
                          "from an environment variable")
    return _typed(f"Passphrase for {path}: ")
