"""python-zeroconf as the other host on the link, for the interop test.

  zeroconf_peer.py find NAME SECONDS        prints "resolved NAME ADDRESS PORT" or "missing"
  zeroconf_peer.py announce NAME SECONDS    serves TCP on a free port, announces it,
                                            prints "announced PORT", withdraws at the end
"""
import os
import socket
import sys
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import zeroconf_peers  # noqa: E402
from zeroconf_peers import TYPE  # noqa: E402


def find(name, seconds):
    zc = zeroconf_peers.on_loopback()
    try:
        info = zc.get_service_info(TYPE, name + "." + TYPE, timeout=int(seconds * 1000))
        if info is None or not info.addresses:
            print("missing", flush=True)
            return
        print("resolved %s %s %d" % (name, socket.inet_ntoa(info.addresses[0]), info.port), flush=True)
    finally:
        zc.close()


def announce(name, seconds):
    listener, port = zeroconf_peers.listen(1, seconds)

    def serve():
        try:
            conn, _ = listener.accept()
            with conn:
                conn.sendall(b"pong")
        except OSError:
            pass

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    announcement = zeroconf_peers.announce(name, port)
    time.sleep(seconds)
    zeroconf_peers.withdraw(announcement)
    listener.close()


if __name__ == "__main__":
    mode, name, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    if mode == "find":
        find(name, seconds)
    else:
        announce(name, seconds)
