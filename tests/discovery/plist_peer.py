"""Python's plistlib as the other side of the payload tests.

  plist_peer.py read PAYLOAD     prints the property list in PAYLOAD as one line
  plist_peer.py write SPEC OUT   writes the JSON value in SPEC as an XML property list

The line form: a dictionary is {key=value;...} in its own order, an array
[a,b,...], a string "..." (backslash and quote escaped, other characters
outside printable ASCII as \\u{hex}), data <hex>, an integer i42, a real r1.5,
a boolean true/false, a date d followed by its ISO text.

In SPEC, {"$data": "hex"} stands for data, {"$date": "ISO text"} for a date;
other JSON values map as plistlib maps them. Dictionary keys keep the order
of the JSON text.
"""
import datetime
import json
import plistlib
import sys


def describe(value):
    if isinstance(value, dict):
        return "{" + ";".join(describe_key(k) + "=" + describe(v) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(describe(v) for v in value) + "]"
    if isinstance(value, str):
        return '"' + escape(value) + '"'
    if isinstance(value, (bytes, bytearray)):
        return "<" + bytes(value).hex() + ">"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, int):
        return "i" + str(value)
    if isinstance(value, float):
        return "r" + repr(value)
    if isinstance(value, datetime.datetime):
        return "d" + value.isoformat()
    raise SystemExit("unexpected value " + repr(value))


def describe_key(key):
    return escape(key)


def escape(text):
    out = []
    for c in text:
        if c in '\\"':
            out.append("\\" + c)
        elif " " <= c <= "~":
            out.append(c)
        else:
            out.append("\\u{%x}" % ord(c))
    return "".join(out)


def build(value):
    if isinstance(value, dict):
        if set(value) == {"$data"}:
            return bytes.fromhex(value["$data"])
        if set(value) == {"$date"}:
            return datetime.datetime.fromisoformat(value["$date"])
        return {k: build(v) for k, v in value.items()}
    if isinstance(value, list):
        return [build(v) for v in value]
    return value


def main(argv):
    if len(argv) == 3 and argv[1] == "read":
        with open(argv[2], "rb") as f:
            print(describe(plistlib.loads(f.read(), fmt=plistlib.FMT_XML)))
        return 0
    if len(argv) == 4 and argv[1] == "write":
        with open(argv[2], "r", encoding="utf-8") as f:
            value = build(json.load(f))
        with open(argv[3], "wb") as f:
            f.write(plistlib.dumps(value, fmt=plistlib.FMT_XML, sort_keys=False))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
