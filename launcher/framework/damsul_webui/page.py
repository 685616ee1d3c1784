"""The page a script builds while it runs for one request."""

import html
import threading

_local = threading.local()


class Page:
    def __init__(self):
        self.parts = []
        self.title = None  # the first title() the script shows names the page

    def add(self, markup):
        self.parts.append(markup)


def current():
    page = getattr(_local, "page", None)
    if page is None:
        raise RuntimeError("page elements can only be added while a script runs")
    return page


def begin():
    _local.page = Page()
    return _local.page


def end():
    _local.page = None


def title(value):
    page = current()
    if page.title is None:
        page.title = str(value)
    page.add("<h1>%s</h1>" % html.escape(str(value)))


def header(value):
    current().add("<h2>%s</h2>" % html.escape(str(value)))


def text(value):
    current().add("<p>%s</p>" % html.escape(str(value)))


def write(*values):
    text(" ".join(str(v) for v in values))


def code(value):
    current().add("<pre><code>%s</code></pre>" % html.escape(str(value)))
