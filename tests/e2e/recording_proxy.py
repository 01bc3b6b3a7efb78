#!/usr/bin/python3
"""A recording HTTP proxy on 127.0.0.1, for the proxy checks of the end-to-end runs.

    /usr/bin/python3 tests/e2e/recording_proxy.py LOG

Prints its port on the first line of its standard output once it listens, then appends one
line per request to LOG: the method and the target as the client sent them ("GET
http://outside.example/picture.png"). Answers every request itself with a page of its own, as
a proxy on another machine would; never connects anywhere.
"""
import http.server
import socketserver
import sys

PAGE = b"<!doctype html><title>The proxy</title><h1>The proxy answered</h1>"


class Recorder(http.server.BaseHTTPRequestHandler):
    def answer(self):
        with open(self.server.log, "a") as log:
            log.write(f"{self.command} {self.path}\n")
        self.send_response(200)
        self.send_header("content-type", "text/html; charset=utf-8")
        self.send_header("content-length", str(len(PAGE)))
        self.send_header("connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(PAGE)

    do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = do_OPTIONS = do_CONNECT = answer

    def log_message(self, *args):
        pass


class Proxy(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Proxy(("127.0.0.1", 0), Recorder)
    server.log = sys.argv[1]
    open(server.log, "a").close()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
