"""Framework settings, set by the launcher before the server runs."""

_DEFAULTS = {
    "port": 8501,
    "address": "127.0.0.1",
    "headless": True,
    "developer_mode": False,
    "log_level": "info",
    "usage_stats": False,
}

_options = dict(_DEFAULTS)


def set_option(key, value):
    """Sets one option; an unknown key is a mistake of the caller."""
    if key not in _DEFAULTS:
        raise KeyError("unknown framework option: %s" % key)
    _options[key] = value


def get_option(key):
    return _options[key]
