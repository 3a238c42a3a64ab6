"""A service announced by python-zeroconf, for the interop test: serves TCP
on a free port of 127.0.0.1, reads each request, answers "pong" and closes.

  zeroconf_service.py NAME SECONDS    prints "announced PORT", withdraws at the end
"""
import socket
import sys
import threading
import time

from zeroconf import ServiceInfo, Zeroconf

TYPE = "_sockwell._tcp.local."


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
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.settimeout(0.5)
    port = listener.getsockname()[1]
    server = threading.Thread(target=serve, args=(listener, until), daemon=True)
    server.start()
    zc = Zeroconf(interfaces=["127.0.0.1"])
    info = ServiceInfo(TYPE, name + "." + TYPE, addresses=[socket.inet_aton("127.0.0.1")], port=port,
                       server="zeroconf-peer.local.")
    zc.register_service(info, allow_name_change=True)
    print("announced %d" % port, flush=True)
    while time.monotonic() < until:
        time.sleep(0.2)
    zc.unregister_service(info)
    zc.close()
    server.join()
    listener.close()


if __name__ == "__main__":
    main(sys.argv[1], float(sys.argv[2]))
