"""Serving the script over HTTP on the configured address and port."""

import contextlib
import html
import http.server
import io
import logging
import os
import runpy
import socketserver
import sys
import threading
import traceback

from damsul_webui import options, page

logger = logging.getLogger("damsul_webui")

# The script's prints go to one shared stdout, so scripts run one at a time.
_script_lock = threading.Lock()

_PAGE = """<!DOCTYPE html>
<html lang="ko"><head><meta charset="utf-8"><title>%(title)s</title>
<style>body{font-family:sans-serif;max-width:50rem;margin:2rem auto;padding:0 1rem}
pre{background:#f4f4f4;padding:.75rem;overflow:auto}.error{color:#a00}</style>
</head><body>
%(body)s
</body></html>
"""


def render_script(script_path, args):
    """Runs the script once and returns (status, html)."""
    with _script_lock:
        built = page.begin()
        printed = io.StringIO()
        saved_argv = sys.argv
        sys.argv = [script_path] + list(args)
        try:
            with contextlib.redirect_stdout(printed):
                runpy.run_path(script_path, run_name="__main__")
            status = 200
        except SystemExit:
            status = 200  # a script that ends itself has simply finished its page
        except BaseException:  # noqa: B902 - a failing script must never stop the server
            logger.exception("script failed: %s", script_path)
            built.add('<h2 class="error">Script error</h2><pre class="error">%s</pre>'
                      % html.escape(traceback.format_exc()))
            status = 500
        finally:
            sys.argv = saved_argv
            page.end()
    body = "".join(built.parts)
    if printed.getvalue():
        body += "<pre>%s</pre>" % html.escape(printed.getvalue())
    # The app's own title; a script that shows none is named by its file name,
    # never by its path on this computer.
    title = built.title if built.title is not None else os.path.basename(script_path)
    return status, _PAGE % {"title": html.escape(title), "body": body}


_LOCAL_NAMES = ("localhost", "127.0.0.1", "[::1]")


def is_local_host(header, port):
    """Whether a Host header names this computer: one of its own names, with no
    port or with the server's own."""
    if header.endswith("]") or ":" not in header:
        name, given = header, None
    else:
        name, _, given = header.rpartition(":")
    return name.lower() in _LOCAL_NAMES and given in (None, str(port))


class _Handler(http.server.BaseHTTPRequestHandler):
    script_path = ""
    script_args = ()

    def do_GET(self):
        # Only this computer's own names: a web page under another name that
        # resolves here (DNS rebinding) must not read the app's pages.
        if not is_local_host(self.headers.get("Host", ""), self.server.server_address[1]):
            self._send(403, "text/plain; charset=utf-8", "forbidden")
            return
        if self.path.split("?", 1)[0] != "/":
            self._send(404, "text/plain; charset=utf-8", "not found")
            return
        status, markup = render_script(self.script_path, self.script_args)
        self._send(status, "text/html; charset=utf-8", markup)

    def _send(self, status, content_type, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, format, *args):  # noqa: A002 - the base class names it so
        logger.info("%s %s", self.address_string(), format % args)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    # On Windows address reuse would let a second server share the port.
    allow_reuse_address = sys.platform != "win32"


def _configure_logging():
    level = str(options.get_option("log_level")).upper()
    if not logger.handlers:
        handler = logging.StreamHandler(sys.stderr)
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(name)s: %(message)s"))
        logger.addHandler(handler)
        logger.propagate = False
    if logger.level == logging.NOTSET:
        logger.setLevel(level)


def run(script_path, args, flag_options):
    """Serves the script until the process is interrupted; blocks the caller."""
    for key, value in dict(flag_options).items():
        options.set_option(key, value)
    _configure_logging()
    handler = type("Handler", (_Handler,), {"script_path": str(script_path),
                                            "script_args": tuple(args)})
    address = (options.get_option("address"), int(options.get_option("port")))
    with _Server(address, handler) as server:
        logger.info("serving %s on http://%s:%d", script_path, *address)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            logger.info("stopped")
