#!/usr/bin/env python3
"""A loopback HTTP or HTTPS server for the tests, with misbehaviour on request.

    http_test_server.py STATE_DIR [--tls [--ca CA_DIR]]

Serves the files of STATE_DIR/files on 127.0.0.1 at a port that the system picks,
and writes that port to STATE_DIR/port once it listens. With --tls it first makes
a test CA (STATE_DIR/ca.pem) with make_test_ca.sh, or copies the one made in
CA_DIR (ca.pem, ca.key), and a certificate for 127.0.0.1 and localhost signed by
it, with openssl. Every request's path is appended to STATE_DIR/requests.log.
It ends when STATE_DIR/stop appears, when its parent process ends (natively;
under Wine its parent is not the test), after two minutes without a request, or
after 15 minutes, and then writes STATE_DIR/stopped.

Paths (NAME is a file in STATE_DIR/files):
    /file/NAME                  200, Content-Length
    /chunked/NAME               chunked transfer coding
    /close/NAME                 no length: the end of the connection ends the body
    /length/VALUE/NAME          Content-Length: VALUE as given, then the whole body
    /cut/NAME                   the full length declared, half the body sent
    /chunked-cut/WHERE/NAME     chunked, the first half of the body, then the
                                connection closed: WHERE "edge" right after that
                                half's last chunk, "inside" within the next one
                                (a quarter of the body more); the terminating
                                chunk never comes
    /slow/PIECES/MS/NAME        Content-Length, the body in PIECES parts MS ms apart
    /trickle-head/MS/NAME       the head one byte every MS ms (a status line and no
                                headers: the connection's end ends the body), then
                                the body at once
    /hops/COUNT/MS/NAME         after MS ms, a 302 to /hops/COUNT-1/MS/NAME; at
                                COUNT 0, after MS ms, /file/NAME
    /stall/NAME                 the full length declared, half sent, then silence
    /linger/NAME                Content-Length and the whole body, then the
                                connection stays open
    /endless                    no length, and zeros for as long as the client reads
    /hang                       reads the request and never answers
    /status/CODE                that status with a short text body
    (any path naming a file that STATE_DIR/files lacks: 404)
    /redirect/CODE?to=ADDRESS   that status with Location: ADDRESS
    /fail-once/KEY/CODE/NAME    CODE the first time KEY is asked for, then /file/NAME
    /headers                    the request's head as the body
    /ranges/MODE/CUTS/NAME      a file served with validators and ranges: the i-th
                                request for this path (from 0) sends at most the
                                i-th number of the comma-separated CUTS ("-": none)
                                of its body's bytes and then closes the connection,
                                its length declared in full. MODE:
                                  honour     ETag "v1", Last-Modified; a Range with
                                             a matching If-Range gets 206
                                  lastmod    Last-Modified only, honoured the same
                                  none       no validator; a Range honoured anyway
                                  ignore     ETag "v1"; every Range ignored (200)
                                  newtag     the ETag changes with every request,
                                             so If-Range never matches (200)
                                  416        every Range answered 416
                                  badstart   206 whose range starts a byte late
                                  badtotal   206 whose total is a byte larger
                                  badlength  206 with the rest's Content-Length
                                             a byte short
                                Each exchange is appended to STATE_DIR/sent.log:
                                path, Range, If-Range, status and the body bytes
                                sent, separated by tabs.
    /ranges-slow/MS/MODE/CUTS/NAME  the same, each 256 KiB of body MS ms apart
"""
import http.server
import os
import pathlib
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LIFETIME = 15 * 60
IDLE_LIMIT = 2 * 60

state = pathlib.Path(sys.argv[1])
files = state / "files"
stopping = threading.Event()
failed_once = set()
failed_once_lock = threading.Lock()
range_requests = {}
range_requests_lock = threading.Lock()
LAST_MODIFIED = "Tue, 15 Dec 2026 10:00:00 GMT"
last_request = time.monotonic()


def make_certificates(ca_folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=state, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    if ca_folder:
        for name in ("ca.pem", "ca.key"):
            (state / name).write_bytes((ca_folder / name).read_bytes())
    else:
        subprocess.run([pathlib.Path(__file__).parent / "make_test_ca.sh", state], check=True)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr",
            "-subj", "/CN=127.0.0.1")
    # The address also as a DNS name: Wine's crypt32 matches a host only against
    # the DNS names, an address too; OpenSSL checks an address against IP only.
    (state / "server.ext").write_text(
        "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1\n"
        "basicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        global last_request
        last_request = time.monotonic()
        with open(state / "requests.log", "a") as log:
            log.write(self.path + "\n")
        self.close_connection = True
        address = urllib.parse.urlsplit(self.path)
        parts = address.path.strip("/").split("/")
        route, args = parts[0], parts[1:]
        try:
            getattr(self, "route_" + route.replace("-", "_"))(args, address)
        except FileNotFoundError:
            self.route_status(["404"], address)  # as a static host answers
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def head(self, status, headers):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def body_of(self, name):
        return (files / name).read_bytes()

    def route_file(self, args, _):
        body = self.body_of(args[0])
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body)

    def route_chunked(self, args, _):
        body = self.body_of(args[0])
        self.head(200, [("Transfer-Encoding", "chunked")])
        step = 100000
        for start in range(0, len(body), step):
            piece = body[start:start + step]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")

    def route_chunked_cut(self, args, _):
        where, body = args[0], self.body_of(args[1])
        self.head(200, [("Transfer-Encoding", "chunked")])
        half, step = len(body) // 2, 100000
        for start in range(0, half, step):
            piece = body[start:min(start + step, half)]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        if where == "inside":
            rest = body[half:]
            self.wfile.write(b"%x\r\n" % len(rest) + rest[:len(rest) // 2])

    def route_close(self, args, _):
        self.head(200, [])
        self.wfile.write(self.body_of(args[0]))

    def route_length(self, args, _):
        body = self.body_of(args[1])
        self.head(200, [("Content-Length", urllib.parse.unquote(args[0]))])
        self.wfile.write(body)

    def route_cut(self, args, _):
        body = self.body_of(args[0])
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body[:len(body) // 2])

    def route_slow(self, args, _):
        pieces, gap, body = int(args[0]), int(args[1]) / 1000, self.body_of(args[2])
        self.head(200, [("Content-Length", str(len(body)))])
        step = -(-len(body) // pieces)
        for start in range(0, len(body), step):
            self.wfile.write(body[start:start + step])
            self.wfile.flush()
            if start + step < len(body):
                time.sleep(gap)

    def route_trickle_head(self, args, _):
        gap, body = int(args[0]) / 1000, self.body_of(args[1])
        for byte in b"HTTP/1.1 200 OK\r\n\r\n":
            self.wfile.write(bytes([byte]))
            time.sleep(gap)
        self.wfile.write(body)

    def route_hops(self, args, address):
        count, gap, name = int(args[0]), int(args[1]) / 1000, args[2]
        time.sleep(gap)
        if count == 0:
            self.route_file([name], address)
        else:
            self.head(302, [("Location", "/hops/%d/%s/%s" % (count - 1, args[1], name)),
                            ("Content-Length", "0")])

    def route_stall(self, args, _):
        body = self.body_of(args[0])
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body[:len(body) // 2])
        self.wfile.flush()
        stopping.wait(LIFETIME)

    def route_linger(self, args, _):
        body = self.body_of(args[0])
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body)
        self.wfile.flush()
        stopping.wait(LIFETIME)

    def route_endless(self, args, _):
        self.head(200, [])
        zeros = bytes(65536)
        while not stopping.is_set():
            self.wfile.write(zeros)

    def route_hang(self, args, _):
        stopping.wait(LIFETIME)

    def route_status(self, args, _):
        body = b"status %s\n" % args[0].encode()
        self.head(int(args[0]), [("Content-Length", str(len(body)))])
        self.wfile.write(body)

    def route_redirect(self, args, address):
        target = urllib.parse.parse_qs(address.query, keep_blank_values=True)["to"][0]
        self.head(int(args[0]), [("Location", target), ("Content-Length", "0")])

    def route_fail_once(self, args, address):
        key, status, name = args
        with failed_once_lock:
            first = key not in failed_once
            failed_once.add(key)
        if first:
            self.route_status([status], address)
        else:
            self.route_file([name], address)

    def route_ranges(self, args, _, gap=0.0):
        mode, cuts, name = args
        path = files / name
        size = path.stat().st_size
        with range_requests_lock:
            index = range_requests.get(self.path, 0)
            range_requests[self.path] = index + 1
        limits = [] if cuts == "-" else [int(c) for c in cuts.split(",")]
        limit = limits[index] if index < len(limits) else None
        asked = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        etag = '"v%d"' % (index + 1) if mode == "newtag" else '"v1"'
        headers = []
        if mode in ("honour", "ignore", "newtag", "416", "badstart", "badtotal", "badlength"):
            headers.append(("ETag", etag))
        if mode in ("honour", "lastmod"):
            headers.append(("Last-Modified", LAST_MODIFIED))
        start = 0
        status = 200
        if asked and mode != "ignore":
            first = int(asked.split("=", 1)[1].split("-", 1)[0])
            matches = mode == "none" or if_range in (etag, LAST_MODIFIED)
            if mode == "416":
                status = 416
            elif matches and first < size:
                status, start = 206, first
            elif first >= size:
                status = 416
        if status == 416:
            body = b"range not satisfiable\n"
            self.head(416, [("Content-Range", "bytes */%d" % size),
                            ("Content-Length", str(len(body)))])
            self.wfile.write(body)
            self.log_sent(asked, if_range, 416, 0)
            return
        length = size - start
        if status == 206:
            shown_start = start + 1 if mode == "badstart" else start
            shown_total = size + 1 if mode == "badtotal" else size
            headers.append(("Content-Range", "bytes %d-%d/%d" % (shown_start, size - 1, shown_total)))
            if mode == "badlength":
                length -= 1
        headers.append(("Accept-Ranges", "bytes"))
        headers.append(("Content-Length", str(length)))
        self.head(status, headers)
        sent = 0
        allowed = length if limit is None else min(length, limit)
        try:
            with open(path, "rb") as source:
                source.seek(start)
                while sent < allowed:
                    piece = source.read(min(262144, allowed - sent))
                    if not piece:
                        break
                    self.wfile.write(piece)
                    sent += len(piece)
                    if gap:
                        self.wfile.flush()
                        time.sleep(gap)
            self.wfile.flush()
        finally:
            self.log_sent(asked, if_range, status, sent)

    def route_ranges_slow(self, args, address):
        self.route_ranges(args[1:], address, gap=int(args[0]) / 1000)

    def log_sent(self, asked, if_range, status, sent):
        with open(state / "sent.log", "a") as log:
            log.write("%s\t%s\t%s\t%d\t%d\n" % (self.path, asked or "", if_range or "", status, sent))

    def route_headers(self, args, _):
        body = (self.requestline + "\r\n" + str(self.headers)).encode()
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        connection, address = super().get_request()
        if self.context:
            # The handshake happens in the request's own thread.
            connection = self.context.wrap_socket(
                connection, server_side=True, do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        pass  # clients that give up or refuse the certificate are part of the tests


def watch(server, parent):
    deadline = time.monotonic() + LIFETIME
    while not (state / "stop").exists():
        if parent != 1 and os.getppid() != parent:
            break
        if time.monotonic() > min(deadline, last_request + IDLE_LIMIT):
            break
        time.sleep(0.1)
    stopping.set()
    server.shutdown()


def main():
    parent = os.getppid()
    files.mkdir(exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    if "--tls" in sys.argv[2:]:
        options = sys.argv[2:]
        ca_folder = pathlib.Path(options[options.index("--ca") + 1]) if "--ca" in options else None
        make_certificates(ca_folder)
        server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.context.load_cert_chain(state / "server.pem", state / "server.key")
    (state / "port.tmp").write_text(str(server.server_address[1]))
    os.replace(state / "port.tmp", state / "port")
    threading.Thread(target=watch, args=(server, parent), daemon=True).start()
    server.serve_forever()
    server.server_close()
    (state / "stopped").write_text("")


if __name__ == "__main__":
    main()
