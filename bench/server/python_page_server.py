"""Python's ThreadingHTTPServer as the server benchmark's peer: the same
100-byte page for every GET, one request per connection, on 127.0.0.1.

    command -p python3 bench/server/python_page_server.py port
"""
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE = ("Sockwell " * 11 + "\n").encode()
assert len(PAGE) == 100


class PageHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


class Server(ThreadingHTTPServer):
    # The default queue of 5 would drop the benchmark's connection bursts
    # and measure SYN retries instead of the server; ours listens with 200.
    request_queue_size = 200
    daemon_threads = True


def main():
    port = int(sys.argv[1])
    with Server(("127.0.0.1", port), PageHandler) as server:
        print("listening on 127.0.0.1:%d" % port, flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
