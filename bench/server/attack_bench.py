"""The attack benchmark: a probe client (one GET every 0.25 s, each on a
connection of its own) through each attack, against our servers
(examples/http_server.lua, and examples/https_server.lua for the TLS
attack, in sockhost with the default settings) and, side by side, nginx
(one worker, default time-outs, the same attacks); for each, the share of
probes answered within the probe's time-out and their latency (median, p99).

The attacks: slowloris connections sending a request line a byte at a
time, or a header at a time without the empty line; more slow connections
than our servers have records; connections that send nothing; a ClientHello
trickled a byte at a time (TLS); a 40 MB form POST over and over while 16
clients loop on GET /; a 100 MB request line without CR LF. The 40 MB
POST again against bench/server/page_server.lua, whose handler answers a
POST without looking at its body: the body is received and handed to the
handler whole as before, so the row tells the receiving of a large body
apart from the example's echo of it, which runs on the host's one thread.

Run it through bench/run server --attack (which builds build-bench/ and
installs nginx); everything listens on 127.0.0.1 only, nginx only with the
configuration written here into a temporary folder, and every process and
connection it starts is ended before it returns.

    command -p python3 bench/server/attack_bench.py --build build-bench
"""
import os
import shutil
import signal
import socket
import ssl
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import server_bench as sb  # noqa: E402  (the shared process and port helpers)

PROBE_PERIOD_S = 0.25
PROBE_TIMEOUT_S = 3.0
MB = 1000 * 1000

# Default time-outs: nothing about them is set. The body limit is lifted so
# that the 40 MB POST is read as ours reads it (nginx's default 1 MB would
# refuse it at once); the page comes from memory.
NGINX_CONF = """\
worker_processes 1;
daemon off;
pid {tmp}/nginx-attack.pid;
lock_file {tmp}/nginx-attack.lock;
error_log {tmp}/nginx-attack-error.log warn;
events {{ worker_connections 4096; }}
http {{
    access_log off;
    client_body_temp_path {tmp}/attack-client-body;
    proxy_temp_path {tmp}/attack-proxy;
    fastcgi_temp_path {tmp}/attack-fastcgi;
    uwsgi_temp_path {tmp}/attack-uwsgi;
    scgi_temp_path {tmp}/attack-scgi;
    client_max_body_size 0;
    server {{
        listen 127.0.0.1:{port};
        location / {{ default_type text/html; return 200 'Sockwell nginx page\\n'; }}
    }}
    server {{
        listen 127.0.0.1:{tls_port} ssl;
        ssl_certificate {tmp}/tls/server.pem;
        ssl_certificate_key {tmp}/tls/server.key;
        location / {{ default_type text/html; return 200 'Sockwell nginx page\\n'; }}
    }}
}}
"""


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Probe:
    """One GET every PROBE_PERIOD_S, each on a thread and connection of its
    own so that a probe that waits does not delay the next."""

    def __init__(self, port, tls):
        self.port = port
        self.context = None
        if tls:
            self.context = ssl.create_default_context()
            self.context.check_hostname = False
            self.context.verify_mode = ssl.CERT_NONE
        self.results = []
        self.lock = threading.Lock()
        self.threads = []

    def once(self):
        started = time.monotonic()
        answered = False
        try:
            raw = socket.create_connection(("127.0.0.1", self.port), timeout=PROBE_TIMEOUT_S)
            try:
                conn = self.context.wrap_socket(raw) if self.context else raw
                deadline = started + PROBE_TIMEOUT_S
                conn.sendall(b"GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
                data = b""
                while time.monotonic() < deadline:
                    conn.settimeout(max(0.01, deadline - time.monotonic()))
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    data += chunk
                answered = data.startswith(b"HTTP/1.") and b" 200 " in data.split(b"\r\n", 1)[0]
                answered = answered and time.monotonic() < deadline
            finally:
                raw.close()
        except (OSError, ssl.SSLError):
            answered = False
        with self.lock:
            self.results.append((answered, time.monotonic() - started))

    def run(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            thread = threading.Thread(target=self.once, daemon=True)
            thread.start()
            self.threads.append(thread)
            time.sleep(PROBE_PERIOD_S)
        for thread in self.threads:
            thread.join(PROBE_TIMEOUT_S + 5)

    def summary(self):
        sent = len(self.results)
        latencies = [s * 1e3 for ok, s in self.results if ok]
        share = len(latencies) / sent if sent else 0.0
        if not latencies:
            return share, None, None
        return share, statistics.median(latencies), percentile(latencies, 0.99)


class Attack:
    """The attack's connections and threads; stop() ends them all."""

    def __init__(self):
        self.stopping = threading.Event()
        self.threads = []
        self.sockets = []
        self.lock = threading.Lock()

    def connect(self, port):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        with self.lock:
            self.sockets.append(s)
        return s

    def spawn(self, body):
        thread = threading.Thread(target=self.guard, args=(body,), daemon=True)
        thread.start()
        self.threads.append(thread)

    def guard(self, body):
        try:
            body()
        except (OSError, ssl.SSLError):
            pass

    def stop(self):
        self.stopping.set()
        with self.lock:
            for s in self.sockets:
                try:
                    s.close()
                except OSError:
                    pass
        for thread in self.threads:
            thread.join(30)


def slow_connections(count, first, pieces, period):
    """`count` connections each sending `first`, then one of `pieces` every
    `period` seconds (a connection the server closed is opened again, as a
    slowloris client does)."""

    def start(port, attack):
        def body():
            conns = []
            for _ in range(count):
                if attack.stopping.is_set():
                    return
                try:
                    s = attack.connect(port)
                    if first:
                        s.sendall(first)
                    conns.append([s, 0])
                except OSError:
                    pass
            while not attack.stopping.wait(period):
                for entry in conns:
                    s, sent = entry
                    try:
                        if pieces:
                            s.sendall(pieces[sent % len(pieces)])
                        entry[1] = sent + 1
                    except OSError:
                        try:
                            entry[0] = attack.connect(port)
                            if first:
                                entry[0].sendall(first)
                            entry[1] = 0
                        except OSError:
                            pass

        attack.spawn(body)

    return start


def repeat(attack, once):
    """`once` over and over until the attack stops; a connection the server
    refused or broke is opened again after a short pause."""

    def body():
        while not attack.stopping.is_set():
            try:
                once()
            except (OSError, ssl.SSLError):
                attack.stopping.wait(0.05)

    return body


def post_while_looping(size, loopers):
    body = b"a=" + b"x" * (size - 2)
    head = ("POST /echo HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "Content-Length: %d\r\n\r\n" % len(body)).encode()

    def start(port, attack):
        def post_once():
            s = attack.connect(port)
            s.settimeout(30)
            s.sendall(head)
            view = memoryview(body)
            for at in range(0, len(body), 1 << 20):
                if attack.stopping.is_set():
                    return
                s.sendall(view[at:at + (1 << 20)])
            while s.recv(65536):
                pass
            s.close()

        def get_once():
            s = attack.connect(port)
            s.settimeout(10)
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            while s.recv(65536):
                pass
            s.close()

        attack.spawn(repeat(attack, post_once))
        for _ in range(loopers):
            attack.spawn(repeat(attack, get_once))

    return start


def long_line(size):
    def start(port, attack):
        def once():
            s = attack.connect(port)
            s.settimeout(30)
            s.sendall(b"GET /")
            piece = b"a" * (1 << 20)
            for _ in range(size // len(piece)):
                if attack.stopping.is_set():
                    return
                s.sendall(piece)
            # Then nothing: the line never ends; wait for the server.
            s.settimeout(None)
            while not attack.stopping.is_set():
                if not s.recv(65536):
                    break

        attack.spawn(repeat(attack, once))

    return start


def no_attack(port, attack):
    pass


def header_lines():
    return [("X-Slow-%d: %s\r\n" % (i, "v" * 20)).encode() for i in range(1000)]


ATTACKS = [
    # name, tls, start[, "page": ours is bench/server/page_server.lua]
    ("no attack", False, no_attack),
    ("slowloris partial line x8", False, slow_connections(8, b"GET /", [b"a"], 1.0)),
    ("slowloris header at a time x8", False, slow_connections(8, b"GET / HTTP/1.1\r\n", header_lines(), 1.0)),
    ("slowloris POST head x8", False, slow_connections(8, b"POST /echo HTTP/1.1\r\n", header_lines(), 1.0)),
    ("silent connections x8", False, slow_connections(8, b"", [], 1.0)),
    ("slowloris partial line x300", False, slow_connections(300, b"GET /", [b"a"], 1.0)),
    ("trickled ClientHello x8 (TLS)", True, slow_connections(8, b"\x16\x03\x01\x02\x00", [b"\x01"], 1.0)),
    ("40 MB POST, 16 GET loops", False, post_while_looping(40 * MB, 16)),
    ("40 MB POST to page, 16 GET loops", False, post_while_looping(40 * MB, 16), "page"),
    ("100 MB line without CR LF", False, long_line(100 * MB)),
]


def fmt(value, unit=" ms"):
    return "%8.1f%s" % (value, unit) if value is not None else "%8s%s" % ("-", " " * len(unit))


def main():
    parser = sb.argument_parser(__doc__)
    parser.add_argument("--seconds", type=float, default=12, help="probing time of each attack (default 12)")
    parser.add_argument("--settle", type=float, default=1.5,
                        help="seconds between the attack's start and the first probe (default 1.5)")
    parser.add_argument("--only", action="append", help="run only the attacks whose name holds this (repeatable)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (configurations, logs)")
    args = parser.parse_args()
    sockhost = os.path.join(args.build, "bin", "sockhost")
    for needed in (sockhost, sb.NGINX, shutil.which("openssl") or "openssl"):
        if not os.path.exists(needed):
            sys.exit("attack_bench: %s is missing (bench/run server --attack builds and installs everything)" % needed)
    attacks = [a for a in ATTACKS if not args.only or any(o in a[0] for o in args.only)]

    tmp = tempfile.mkdtemp(prefix="sockwell-attack-bench-")
    os.chmod(tmp, 0o755)
    processes = sb.Processes()
    rows = []
    env = dict(os.environ)
    env.pop("SOCKWELL_SETTINGS", None)
    try:
        sb.make_certificate(os.path.join(tmp, "tls"))
        ports = {"ours": sb.free_port(), "ours-tls": sb.free_port(), "ours-page": sb.free_port(),
                 "nginx": sb.free_port(), "nginx-tls": sb.free_port()}
        servers = {}

        def start_ours(name):
            if name == "ours-page":
                # As many records as the example's.
                command = [sockhost, os.path.join(HERE, "page_server.lua"), str(ports[name]), "512"]
            else:
                script = "https_server.lua" if name == "ours-tls" else "http_server.lua"
                command = [sockhost, os.path.join(TOP, "examples", script), str(ports[name])]
            if name == "ours-tls":
                command.append(os.path.join(tmp, "tls"))
            servers[name] = processes.start(name, command, ports[name], os.path.join(tmp, name + ".log"), env)

        conf = os.path.join(tmp, "nginx-attack.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(tmp=tmp, port=ports["nginx"], tls_port=ports["nginx-tls"]))
        servers["nginx"] = processes.start("nginx", sb.nginx_command(tmp, conf), ports["nginx"],
                                           os.path.join(tmp, "nginx.log"))
        start_ours("ours")
        start_ours("ours-tls")
        if any(len(a) > 3 for a in attacks):
            start_ours("ours-page")

        print("attack benchmark: a probe GET every %.2f s (answered within %.0f s), %.0f s of probes an attack, "
              "127.0.0.1" % (PROBE_PERIOD_S, PROBE_TIMEOUT_S, args.seconds))
        print("  ours: %s examples/http_server.lua, examples/https_server.lua (their records, default settings);"
              " \"to page\": bench/server/page_server.lua"
              % sockhost)
        print("  nginx: one worker, default time-outs, client_max_body_size 0")
        print("  %-32s | %7s %11s %11s | %7s %11s %11s" % ("attack", "ours", "median", "p99", "nginx", "median", "p99"))
        sys.stdout.flush()
        for name, tls, start, *server in attacks:
            results = {}
            for side in ("ours", "nginx"):
                key = "ours-page" if side == "ours" and server else side + ("-tls" if tls else "")
                port = ports[key] if side == "ours" else ports["nginx-tls" if tls else "nginx"]
                note = ""
                if side == "ours" and servers[key].poll() is not None:
                    start_ours(key)
                attack = Attack()
                start(port, attack)
                time.sleep(args.settle)
                probe = Probe(port, tls)
                probe.run(args.seconds)
                attack.stop()
                if side == "ours" and servers[key].poll() is not None:
                    note = " (the server died: exit %s)" % servers[key].returncode
                    start_ours(key)
                results[side] = probe.summary() + (note,)
                # Let the server let go of the attack's connections.
                time.sleep(1.0)
            ours, nginx = results["ours"], results["nginx"]
            rows.append((name, ours, nginx))
            print("  %-32s | %6.0f%% %s %s | %6.0f%% %s %s%s" % (name, ours[0] * 100, fmt(ours[1]), fmt(ours[2]),
                                                              nginx[0] * 100, fmt(nginx[1]), fmt(nginx[2]),
                                                              ours[3] + nginx[3]))
            sys.stdout.flush()
        processes.stop(servers["nginx"], signal.SIGQUIT)
        processes.stop_all()
    finally:
        sb.end_run(processes, tmp, args.keep)


if __name__ == "__main__":
    main()
