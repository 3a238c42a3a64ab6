"""A UDP echo server in Python as the server benchmark's peer: every
datagram goes back to its sender upper-cased, as examples/udp_echo.lua
answers, on 127.0.0.1.

    command -p python3 bench/server/python_udp_echo.py port
"""
import socket
import sys


def main():
    port = int(sys.argv[1])
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as server:
        server.bind(("127.0.0.1", port))
        print("echoing on udp://127.0.0.1:%d" % port, flush=True)
        while True:
            data, sender = server.recvfrom(65536)
            server.sendto(data.upper(), sender)


if __name__ == "__main__":
    main()
