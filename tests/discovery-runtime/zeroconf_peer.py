"""python-zeroconf as the other host on the link, for the interop test.

  zeroconf_peer.py find NAME SECONDS        prints "resolved NAME ADDRESS PORT" or "missing"
  zeroconf_peer.py announce NAME SECONDS    serves TCP on a free port, announces it,
                                            prints "announced PORT", withdraws at the end
"""
import socket
import sys
import threading
import time

from zeroconf import ServiceInfo, Zeroconf

TYPE = "_sockwell._tcp.local."


def find(name, seconds):
    zc = Zeroconf(interfaces=["127.0.0.1"])
    try:
        info = zc.get_service_info(TYPE, name + "." + TYPE, timeout=int(seconds * 1000))
        if info is None or not info.addresses:
            print("missing", flush=True)
            return
        print("resolved %s %s %d" % (name, socket.inet_ntoa(info.addresses[0]), info.port), flush=True)
    finally:
        zc.close()


def announce(name, seconds):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(seconds)
    port = listener.getsockname()[1]

    def serve():
        try:
            conn, _ = listener.accept()
            with conn:
                conn.sendall(b"pong")
        except OSError:
            pass

    server = threading.Thread(target=serve, daemon=True)
    server.start()
    zc = Zeroconf(interfaces=["127.0.0.1"])
    info = ServiceInfo(TYPE, name + "." + TYPE, addresses=[socket.inet_aton("127.0.0.1")], port=port,
                       server="zeroconf-peer.local.")
    zc.register_service(info, allow_name_change=True)
    print("announced %d" % port, flush=True)
    time.sleep(seconds)
    zc.unregister_service(info)
    zc.close()
    listener.close()


if __name__ == "__main__":
    mode, name, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    if mode == "find":
        find(name, seconds)
    else:
        announce(name, seconds)
