"""A minimal web-app framework: serves one script as a browser page.

The launcher drives it through a small contract:

    set_option(key, value)            in the order the launcher gives
    logger                            a logging.Logger whose level can be set
    run(script_path, args, flags)     binds, serves, and blocks the calling thread

Each request for "/" runs the script as __main__ with no arguments and shows what
it put on the page (through the functions below) or printed; the first title()
it shows is also the page's title. A failing script
shows an error page; the server keeps serving. The framework never opens a
browser of its own.
"""

from damsul_webui.options import set_option, get_option
from damsul_webui.page import title, header, text, write, code
from damsul_webui.server import logger, run

__all__ = [
    "set_option", "get_option", "logger", "run",
    "title", "header", "text", "write", "code",
]
