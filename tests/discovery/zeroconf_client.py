"""python-zeroconf as another host asking a net service of ours, for the
net-service server tests.

  zeroconf_client.py request NAME SECONDS PAUSE_MS REQUEST
      resolves NAME of type _sockwell._tcp, prints "resolved TYPE NAME PORT",
      connects to its address and port, sends REQUEST in two pieces
      PAUSE_MS apart, reads until the service closes and prints
      "answer LENGTH LAST4"; "missing" when NAME does not resolve
  zeroconf_client.py find NAME SECONDS
      prints "resolved TYPE NAME PORT" or "missing"
"""
import socket
import sys
import time

from zeroconf import Zeroconf

TYPE = "_sockwell._tcp.local."


def resolve(zc, name, seconds):
    info = zc.get_service_info(TYPE, name + "." + TYPE, timeout=int(seconds * 1000))
    if info is None or not info.addresses or not info.port:
        print("missing", flush=True)
        return None
    print("resolved %s %s %d" % (info.type, info.name[: -len(TYPE) - 1], info.port), flush=True)
    return info


def request(info, pause_ms, text):
    data = text.encode("latin-1")
    half = len(data) // 2
    with socket.create_connection((socket.inet_ntoa(info.addresses[0]), info.port), timeout=30) as conn:
        conn.sendall(data[:half])
        time.sleep(pause_ms / 1000.0)
        conn.sendall(data[half:])
        answer = bytearray()
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            answer += chunk
    print("answer %d %s" % (len(answer), answer[-4:].decode("latin-1")), flush=True)


def main():
    mode, name, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    zc = Zeroconf(interfaces=["127.0.0.1"])
    try:
        info = resolve(zc, name, seconds)
        if info is not None and mode == "request":
            request(info, int(sys.argv[4]), sys.argv[5].replace("\\r", "\r"))
    finally:
        zc.close()


if __name__ == "__main__":
    main()
