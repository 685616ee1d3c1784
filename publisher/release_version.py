"""Release versions and their order.

A version is one to four numbers of ASCII digits separated by dots, optionally
followed by "-" and a pre-release: one or more dot-separated, non-empty
identifiers of the characters 0-9 A-Z a-z and "-" (e.g. 2.0.0, 2.1, 3.0.0-rc.1).

Versions are ordered as Semantic Versioning 2.0.0 orders precedence:
- the numbers numerically, left to right, a missing number counting as 0 (so 2,
  2.0 and 2.0.0.0 are one place in the order);
- a version with a pre-release before the same numbers without one;
- pre-releases identifier by identifier: an identifier of digits only is a
  number, compared numerically and placed below any other identifier; other
  identifiers compare in ASCII order; when all identifiers of the shorter list
  equal the longer list's first ones, the shorter list comes first.

Numbers are compared without converting them (leading zeros dropped, then the
longer is the larger), so that a number of any length has its place.
"""

import functools
import re

MAX_NUMBERS = 4
DESCRIPTION = ("one to four numbers separated by dots, optionally followed by - and a "
               "pre-release of dot-separated identifiers of 0-9 A-Z a-z and - "
               "(e.g. 2.0.0 or 2.1.0-rc.1)")

# Spelt out as ASCII classes: \d would also take other scripts' digits.
_IDENTIFIER = r"[0-9A-Za-z-]+"
_VERSION = re.compile(r"([0-9]+(?:\.[0-9]+){0,%d})(?:-(%s(?:\.%s)*))?"
                      % (MAX_NUMBERS - 1, _IDENTIFIER, _IDENTIFIER))
_DIGITS = re.compile(r"[0-9]+")


def _number_key(digits):
    significant = digits.lstrip("0")
    return len(significant), significant


def _identifier_key(identifier):
    if _DIGITS.fullmatch(identifier):
        return (0,) + _number_key(identifier)
    return 1, identifier


@functools.total_ordering
class Version:
    """A parsed version, ordered; equal when its place in the order is (so
    Version("2") == Version("2.0.0")). `text` is the version as written."""

    def __init__(self, text, numbers, pre_release):
        self.text = text
        padded = numbers + ("0",) * (MAX_NUMBERS - len(numbers))
        numbers_key = tuple(_number_key(n) for n in padded)
        # No pre-release sorts after every pre-release of the same numbers.
        pre_key = (0, tuple(_identifier_key(i) for i in pre_release)) if pre_release else (1,)
        self._key = (numbers_key, pre_key)

    def __eq__(self, other):
        return isinstance(other, Version) and self._key == other._key

    def __lt__(self, other):
        if not isinstance(other, Version):
            return NotImplemented
        return self._key < other._key

    def __hash__(self):
        return hash(self._key)

    def __repr__(self):
        return f"Version({self.text!r})"


def parse(text):
    """The Version that `text` spells, or None when it spells none."""
    found = _VERSION.fullmatch(text)
    if found is None:
        return None
    numbers = tuple(found.group(1).split("."))
    pre_release = tuple(found.group(2).split(".")) if found.group(2) else ()
    return Version(text, numbers, pre_release)


def compare(a, b):
    """-1, 0 or 1 as version text `a` comes before, with or after `b`
    (ValueError when either is no version)."""
    first, second = parse(a), parse(b)
    if first is None or second is None:
        raise ValueError(f"not a version: {a if first is None else b!r}")
    return (first > second) - (first < second)
