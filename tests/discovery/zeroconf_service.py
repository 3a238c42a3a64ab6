"""A service announced by python-zeroconf, for the interop test: serves TCP
on a free port of 127.0.0.1, reads each request, answers "pong" and closes.

  zeroconf_service.py NAME SECONDS    prints "announced PORT", withdraws at the end
"""
import os
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import zeroconf_peers  # noqa: E402


def serve(listener, until):
    while time.monotonic() < until:
        try:
            conn, _ = listener.accept()
        except OSError:
            continue
        with conn:
            conn.settimeout(5)
            try:
                conn.recv(65536)
                conn.sendall(b"pong")
            except OSError:
                pass


def main(name, seconds):
    until = time.monotonic() + seconds
    listener, port = zeroconf_peers.listen(4, 0.5)
    server = threading.Thread(target=serve, args=(listener, until), daemon=True)
    server.start()
    announcement = zeroconf_peers.announce(name, port)
    while time.monotonic() < until:
        time.sleep(0.2)
    zeroconf_peers.withdraw(announcement)
    server.join()
    listener.close()


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]))
