"""The UDP echo benchmark's client: keeps `window` datagrams in flight to
an echo server on 127.0.0.1 for `seconds`, sending one more for each
answer, and prints the answers a second. A window with no answer for
0.2 s is counted lost and sent again; the run ends at `seconds`, or after
`limit` answers.

    command -p python3 bench/server/udp_echo_client.py port seconds [window [size [limit]]]

Prints one line: "answers N seconds S rate R lost L".
"""
import socket
import sys
import time

WAIT_S = 0.2


def main():
    port, seconds = int(sys.argv[1]), float(sys.argv[2])
    window = int(sys.argv[3]) if len(sys.argv) > 3 else 16
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 64
    limit = int(sys.argv[5]) if len(sys.argv) > 5 else 50_000_000
    payload = (b"sockwell " * (size // 9 + 1))[:size]
    expected = payload.upper()
    target = ("127.0.0.1", port)
    answers = lost = wrong = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as client:
        client.bind(("127.0.0.1", 0))
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        client.settimeout(WAIT_S)
        start = time.monotonic()
        end = start + seconds
        for _ in range(window):
            client.sendto(payload, target)
        # Answers may come from another port than the one sent to (ours
        # answers from a socket of its own for each datagram).
        while answers < limit:
            try:
                data = client.recv(65536)
            except socket.timeout:
                if time.monotonic() >= end:
                    break
                lost += window
                for _ in range(window):
                    client.sendto(payload, target)
                continue
            if data == expected:
                answers += 1
            else:
                wrong += 1
            if time.monotonic() >= end:
                break
            client.sendto(payload, target)
        elapsed = time.monotonic() - start
    print("answers %d seconds %.3f rate %.1f lost %d wrong %d" % (answers, elapsed, answers / elapsed, lost, wrong))


if __name__ == "__main__":
    main()
