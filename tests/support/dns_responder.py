#!/usr/bin/python3
"""A scripted DNS responder for the answers no real server sends.

Usage: dns_responder.py ADDRESS WRONG_ADDRESS

Listens on ADDRESS port 53. The first label of each question chooses what
is sent back (names in BEHAVIOURS); any other name gets NXDOMAIN. Answers
"from the wrong port" leave from another port of ADDRESS, answers "from the
wrong address" from WRONG_ADDRESS port 53. Ends by itself after two minutes,
so that a test that dies cannot leave it behind for long.
"""
import socket
import struct
import sys
import threading
import time

LIFETIME_SECONDS = 120


def header(query_id, flags, qd, an, ns, ar):
    return struct.pack(">HHHHHH", query_id, flags, qd, an, ns, ar)


def rr(owner, rtype, rclass, ttl, rdata, rdlength=None):
    if rdlength is None:
        rdlength = len(rdata)
    return owner + struct.pack(">HHIH", rtype, rclass, ttl, rdlength) + rdata


def labels(*parts):
    return b"".join(bytes([len(p)]) + p for p in parts)


def pointer(offset):
    return struct.pack(">H", 0xC000 | offset)


class Query:
    def __init__(self, data):
        self.data = data
        self.id = struct.unpack(">H", data[:2])[0]
        position = 12
        names = []
        while position < len(data) and data[position] != 0:
            length = data[position]
            names.append(data[position + 1:position + 1 + length])
            position += 1 + length
        self.question = data[12:position + 5]  # name, zero byte, QTYPE, QCLASS
        self.first_label = names[0].decode("latin-1").lower() if names else ""


def response(query, records, flags=0x8180, counts=None, question=None, query_id=None):
    question = query.question if question is None else question
    an, ns, ar = counts if counts is not None else (len(records), 0, 0)
    return (header(query.id if query_id is None else query_id, flags, 1, an, ns, ar) + question +
            b"".join(records))


def a_record(address, owner=pointer(12)):
    return rr(owner, 1, 1, 300, socket.inet_aton(address))


# Each behaviour gives a list of (sender, datagram) in sending order, with
# sender "main", "other_port" or "wrong_address"; or a generator of them
# with pauses (floats, in seconds) between.
def label_then_pointer(q):
    # Owner names made of a label followed by a pointer to the question name.
    www = labels(b"www") + pointer(12)
    ptr_data = labels(b"host") + pointer(12)
    return [("main", response(q, [a_record("192.0.2.7", owner=www), rr(www, 12, 1, 60, ptr_data)]))]


def pointer_loop(q):
    # The answer's owner name: a label, then a pointer back to that label.
    owner_at = 12 + len(q.question)
    owner = labels(b"x") + pointer(owner_at)
    # Its data: two pointers pointing at each other.
    data_at = owner_at + len(owner) + 10
    data = pointer(data_at + 2) + pointer(data_at)
    return [("main", response(q, [rr(owner, 5, 1, 60, data)]))]


def cut_short(q):
    whole = a_record("192.0.2.8")
    cut = rr(pointer(12), 1, 1, 300, b"\xc0\x00", rdlength=4)
    return [("main", response(q, [whole, cut], counts=(2, 0, 0)))]


def real_answer(q):
    return ("main", response(q, [a_record("192.0.2.9")]))


def stray(q):
    return response(q, [a_record("10.6.6.6")])


def wrong_port(q):
    return [("other_port", stray(q)), real_answer(q)]


def wrong_address(q):
    return [("wrong_address", stray(q)), real_answer(q)]


def wrong_id(q):
    return [("main", response(q, [a_record("10.6.6.6")], query_id=q.id ^ 0x0101)), real_answer(q)]


def no_qr(q):
    return [("main", q.data), ("main", response(q, [a_record("10.6.6.6")], flags=0x0100)), real_answer(q)]


def wrong_question(q):
    other = labels(b"other", b"t") + b"\x00" + q.question[-4:]
    return [("main", response(q, [a_record("10.6.6.6")], question=other)), real_answer(q)]


def tiny(q):
    return [("main", q.data[:5]), real_answer(q)]


def mixed(q):
    records = [
        rr(pointer(12), 99, 1, 7, b"abc\x00def"),             # unknown type, text up to the NUL
        rr(pointer(12), 16, 3, 0xFFFFFFFF, b"\x05hello"),     # TXT, class CH, TTL beyond 2^31
        rr(pointer(12), 15, 254, 1, b"\x9c\x40" + labels(b"mx") + pointer(12)),  # MX 40000
        rr(pointer(12), 1, 1, 1, b"\x01\x02"),               # A too short: data and pref kept
        rr(pointer(12), 13, 4, 1, b"\x03cpu\x02os"),         # HINFO, class HS
    ]
    return [("main", response(q, records, counts=(2, 2, 1)))]


def error_answer(q):
    soa = labels(b"ns", b"t") + b"\x00" + labels(b"admin", b"t") + b"\x00" + struct.pack(">IIIII", 1, 2, 3, 4, 5)
    return [("main", response(q, [rr(pointer(12), 6, 1, 900, soa)], flags=0x8183, counts=(0, 1, 0)))]


def strays_then_silence(q):
    # Wrong-port strays every 100 ms for 30 s: a client whose deadline
    # restarted with each one would not time out before they stop.
    for _ in range(300):
        yield ("other_port", stray(q))
        yield 0.1


def silent(q):
    return []


def wire(q):
    # The query as it arrived, in hex, as the one string of a TXT record.
    text = q.data.hex().encode()
    return [("main", response(q, [rr(pointer(12), 16, 1, 0, bytes([len(text)]) + text)]))]


BEHAVIOURS = {
    "labelptr": label_then_pointer,
    "loop": pointer_loop,
    "cut": cut_short,
    "wrongport": wrong_port,
    "wrongaddr": wrong_address,
    "wrongid": wrong_id,
    "noqr": no_qr,
    "wrongq": wrong_question,
    "tiny": tiny,
    "mixed": mixed,
    "error": error_answer,
    "strays": strays_then_silence,
    "silent": silent,
    "wire": wire,
    "ab": wire,  # the query for ab.c itself
}


def main():
    address, wrong = sys.argv[1], sys.argv[2]
    senders = {}
    main_socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    main_socket.bind((address, 53))
    senders["main"] = main_socket
    senders["other_port"] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    senders["other_port"].bind((address, 0))
    senders["wrong_address"] = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    senders["wrong_address"].bind((wrong, 53))
    main_socket.settimeout(1.0)
    started = time.monotonic()

    def serve(steps, client):
        for step in steps:
            if isinstance(step, float):
                time.sleep(step)
                continue
            sender, datagram = step
            senders[sender].sendto(datagram, client)

    while time.monotonic() - started < LIFETIME_SECONDS:
        try:
            data, client = main_socket.recvfrom(4096)
        except socket.timeout:
            continue
        if len(data) < 17:
            continue
        query = Query(data)
        behaviour = BEHAVIOURS.get(query.first_label)
        if behaviour is None:
            serve([("main", response(query, [], flags=0x8183))], client)
            continue
        threading.Thread(target=serve, args=(behaviour(query), client), daemon=True).start()


if __name__ == "__main__":
    main()
