"""The server benchmark: our server sessions in sockhost next to nginx (one
worker) and Python under the same load, in one run, each row the median of
interleaved rounds (every peer of a row once a round, in turn):

  rate       one request per connection (wrk, "Connection: close"), the
             100-byte page from a host procedure: ours, nginx with one
             worker, Python's ThreadingHTTPServer
  pinned     the same, ours and nginx each pinned to the same 2 cores
             (taskset), wrk on the other cores
  keepalive  a session without auto-close answering the requests of each
             connection (keepalive_server.lua) next to nginx with
             keep-alive, wrk keeping its connections; both close a
             connection after the same number of answers; then the same
             on one connection alone
  https      one request per connection over TLS: ours (a secure session)
             and nginx with the same certificate, made at run time, once
             with TLS 1.3 offered as ours offers it and once with nginx's
             default (TLS 1.2 at most in 1.22, whose sessions wrk resumes
             without a key exchange)
  udp        a UDP echo (examples/udp_echo.lua) next to a Python echo:
             datagrams a second from a client keeping a window in flight
  memory     the resident memory of a fresh process of ours and of nginx
             (master and worker) before and after 10 s of saturation, and
             with --soak S after S seconds in all
  post       the time to receive a 10 MB and a 100 MB POST, next to nginx
             reading the same body whole
  proxy      nginx balancing across three sockhost processes

Run it through bench/run server (which builds build-bench/ and installs
wrk, nginx and its echo module); everything listens on 127.0.0.1 only, nginx
only with the configurations written here into a temporary folder (with
the run's certificate and key, removed at the end), and every process it
starts is stopped before it returns.

    command -p python3 bench/server/server_bench.py --build build-bench
"""
import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PAGE = ("Sockwell " * 11 + "\n").encode()
NGINX = "/usr/sbin/nginx"
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"
READY_TIMEOUT_S = 15
STOP_TIMEOUT_S = 15
MB = 1000 * 1000
PARTS = ["rate", "pinned", "keepalive", "https", "udp", "memory", "post", "proxy"]

NGINX_CONF = """\
worker_processes {workers};
daemon off;
pid {tmp}/nginx-{name}.pid;
lock_file {tmp}/nginx-{name}.lock;
error_log {tmp}/nginx-{name}-error.log warn;
load_module {echo_module};
events {{ worker_connections 4096; }}
http {{
    access_log off;
    {keepalive}
    client_body_temp_path {tmp}/{name}-client-body;
    proxy_temp_path {tmp}/{name}-proxy;
    fastcgi_temp_path {tmp}/{name}-fastcgi;
    uwsgi_temp_path {tmp}/{name}-uwsgi;
    scgi_temp_path {tmp}/{name}-scgi;
{upstream}
    server {{
        listen 127.0.0.1:{port}{listen};
{tls}
{locations}
    }}
}}
"""

NO_KEEPALIVE = "keepalive_timeout 0;"
# As keepalive_server.lua: the connection closed after `requests` answers.
KEEPALIVE = "keepalive_timeout 65; keepalive_requests {requests};"
TLS = """\
        ssl_certificate {cert};
        ssl_certificate_key {key};{protocols}"""
# nginx 1.22 offers TLS 1.2 at most unless told (TLS 1.3 joined its default
# in 1.23.4), and wrk resumes its TLS 1.2 sessions, which then need no
# key exchange at all; ours, as OpenSSL's version-flexible method, speaks
# TLS 1.3, whose resumption still makes a fresh (EC)DHE share. The HTTPS
# rows therefore hold nginx both ways: with its default, and with TLS 1.3
# offered as ours offers it (the protocol the comparison is fair on).
NGINX_TLS13 = "\n        ssl_protocols TLSv1.2 TLSv1.3;"

# The page from memory, as ours answers it from a host variable (nginx's
# fastest way: about a fifth faster than the same page from a file); the
# POST body is read whole into memory (as our server session holds it)
# before the answer. The page's line feed stands in the quoted text as is.
PAGE_LOCATIONS = """\
        client_max_body_size 0;
        client_body_buffer_size 128m;
        location = / {{ default_type text/html; return 200 '{page}'; }}
        location = /post {{ echo_read_request_body; echo $content_length; }}"""

PROXY_UPSTREAM = """\
    upstream sockhosts {{
{servers}
    }}"""

# As examples/nginx has it: the servers answer HTTP/1.0 and close each
# connection after the answer; a request goes to the next process only when
# it could not be sent.
PROXY_LOCATIONS = """\
        proxy_max_temp_file_size 0;
        location / {{
            proxy_pass http://sockhosts;
            proxy_http_version 1.0;
            proxy_next_upstream error timeout;
        }}"""


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Processes:
    """The processes of the run: each is stopped at the end, whatever
    happened."""

    def __init__(self):
        self.running = []

    def start(self, name, command, port, log_path, env=None, ready_text=None):
        """Starts the command and waits until it listens on the TCP port,
        or, with `ready_text`, until its output holds that text."""
        log = open(log_path, "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        log.close()
        self.running.append((name, process))
        deadline = time.monotonic() + READY_TIMEOUT_S
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("%s exited with %s before it listened; its output:\n%s"
                                   % (name, process.returncode, read_text(log_path)))
            if ready_text is not None:
                if ready_text in read_text(log_path):
                    return process
                time.sleep(0.05)
                continue
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1):
                    return process
            except OSError:
                time.sleep(0.05)
        raise RuntimeError("%s did not listen on 127.0.0.1:%d within %d s" % (name, port, READY_TIMEOUT_S))

    def stop(self, process, stop_signal=signal.SIGTERM):
        if process.poll() is None:
            process.send_signal(stop_signal)
            try:
                process.wait(STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait(STOP_TIMEOUT_S)
        self.running = [(n, p) for n, p in self.running if p is not process]

    def stop_all(self):
        for _, process in list(self.running):
            self.stop(process)


def end_run(processes, tmp, keep):
    """The end of a run, whatever happened: every process of it stopped,
    then its folder kept (saying where) or removed."""
    processes.stop_all()
    if keep:
        print("  kept the run's folder (configurations, logs): " + tmp)
    else:
        shutil.rmtree(tmp, ignore_errors=True)


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}


def wrk_command(args, url, keepalive=False, cores=None, duration=None, connections=None):
    connections = connections or args.connections
    command = ["wrk", "-t%d" % min(args.threads, connections), "-c%d" % connections,
               "-d%ds" % (duration or args.duration), "--latency"]
    if not keepalive:
        command[1:1] = ["-H", "Connection: close"]
    command.append(url)
    if cores:
        command = ["taskset", "-c", cores] + command
    return command


def wrk_result(out):
    """Requests a second, p99 in ms and the errors wrk counted, from its
    output."""
    rate = re.search(r"Requests/sec:\s+([\d.]+)", out)
    p99 = re.search(r"^\s+99(?:\.000)?%\s+([\d.]+)(us|ms|s|m)\s*$", out, re.M)
    if not rate or not p99:
        raise RuntimeError("unexpected wrk output:\n" + out)
    errors = []
    socket_errors = re.search(r"Socket errors: (.*)", out)
    if socket_errors:
        errors.append("socket errors: " + socket_errors.group(1).strip())
    non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if non2xx:
        errors.append("non-2xx answers: " + non2xx.group(1))
    return float(rate.group(1)), float(p99.group(1)) * UNITS[p99.group(2)], errors


def run_wrk(args, url, keepalive=False, cores=None, duration=None, connections=None):
    out = subprocess.run(wrk_command(args, url, keepalive, cores, duration, connections), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, timeout=(duration or args.duration) + 60).stdout
    return wrk_result(out.decode(errors="replace"))


def saturated_memory(args, url, pid, marks):
    """Runs wrk against the server until the last of `marks` (seconds) and
    takes the server's resident memory at each mark, while wrk still runs:
    [(mark, RSS KB, peak RSS KB)] and wrk's rate."""
    # wrk runs a little past the last mark, so the last sample is taken
    # under load too.
    command = wrk_command(args, url, duration=marks[-1] + 2)
    load = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    samples = []
    try:
        start = time.monotonic()
        for mark in marks:
            time.sleep(max(0.0, start + mark - time.monotonic()))
            samples.append((mark,) + tree_kb(pid))
        out, _ = load.communicate(timeout=marks[-1] + 60)
    finally:
        if load.poll() is None:
            load.kill()
            load.wait(STOP_TIMEOUT_S)
    rate, _, errors = wrk_result(out.decode(errors="replace"))
    return samples, rate, errors


def check_page(url, cacert=None):
    command = ["curl", "-s", "--max-time", "10"]
    if cacert:
        command += ["--cacert", cacert]
    out = subprocess.run(command + [url], stdout=subprocess.PIPE, timeout=20).stdout
    if out != PAGE:
        raise RuntimeError("%s answered %r, not the page" % (url, out[:200]))


def tls_parameters(port, cacert):
    """The protocol, cipher and key-exchange group a TLS server on 127.0.0.1
    negotiates with OpenSSL's client under this machine's settings (as wrk's
    are), as text."""
    out = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile", cacert],
                         input=b"", stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=20).stdout.decode(
                             errors="replace")
    found = re.search(r"^New, (\S+), Cipher is (\S+)", out, re.M)
    group = re.search(r"^(?:Server|Peer) Temp Key: (.*)$", out, re.M)
    if not found:
        return "(unknown)"
    return "%s %s%s" % (found.group(1).rstrip(","), found.group(2), (", " + group.group(1)) if group else "")


def post(url, path):
    """Sends the file as a POST body; the answer's status, text and time."""
    # No "Expect: 100-continue": curl would wait a second for a server
    # that does not answer it.
    out = subprocess.run(["curl", "-s", "--max-time", "120", "-H", "Expect:", "-H", "Content-Type:",
                          "--data-binary", "@" + path, "-w", "\n%{http_code} %{time_total}", url],
                         stdout=subprocess.PIPE, timeout=180).stdout.decode(errors="replace")
    text, _, tail = out.rpartition("\n")
    status, seconds = tail.split()
    return status, text.strip(), float(seconds)


def check_post(url, path, size, least):
    """The body arrived whole: the answer names at least `least` bytes
    (the body's length, or the whole request's)."""
    status, text, _ = post(url, path)
    if status != "200" or not text.isdigit() or int(text) < least:
        raise RuntimeError("POST of %d bytes to %s answered %s %r" % (size, url, status, text[:200]))


def post_once(url, path, size, answer):
    status, text, seconds = post(url, path)
    if status != "200" or not answer(text):
        raise RuntimeError("POST of %d bytes to %s answered %s %r" % (size, url, status, text[:200]))
    return seconds


def write_nginx_conf(tmp, name, port, workers, upstream="", locations="", keepalive=NO_KEEPALIVE, tls=None,
                     protocols=""):
    path = os.path.join(tmp, "nginx-%s.conf" % name)
    with open(path, "w") as f:
        f.write(NGINX_CONF.format(workers=workers, tmp=tmp, name=name, echo_module=ECHO_MODULE, port=port,
                                  upstream=upstream, locations=locations, keepalive=keepalive,
                                  listen=" ssl" if tls else "",
                                  tls=TLS.format(cert=tls[0], key=tls[1], protocols=protocols) if tls else ""))
    return path


def nginx_command(tmp, conf):
    # -p and -e keep even the start-up's files in the run's folder.
    return [NGINX, "-p", tmp + "/", "-e", os.path.join(tmp, "nginx-start-error.log"), "-c", conf]


def make_certificate(folder):
    """A self-signed EC certificate for localhost and 127.0.0.1 and its key,
    the key readable by its owner only; (certificate, key)."""
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    old = os.umask(0o077)
    try:
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    finally:
        os.umask(old)
    # nginx's master reads them as the run's user; its worker needs neither.
    os.chmod(cert, 0o644)
    return cert, key


def resident_kb(pid):
    """VmRSS and VmHWM of the process in KB, (0, 0) when it is gone."""
    values = {}
    for line in read_text("/proc/%d/status" % pid).splitlines():
        name, _, rest = line.partition(":")
        if name in ("VmRSS", "VmHWM"):
            values[name] = int(rest.split()[0])
    return values.get("VmRSS", 0), values.get("VmHWM", 0)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = read_text("/proc/%s/stat" % entry).rpartition(")")[2].split()
            if len(fields) > 1 and fields[1] == str(pid):
                found.append(int(entry))
    return found


def tree_kb(pid):
    """Resident memory of the process and its children (nginx's master and
    workers), KB: (RSS, peak RSS)."""
    total = [0, 0]
    for each in [pid] + children(pid):
        rss, hwm = resident_kb(each)
        total[0] += rss
        total[1] += hwm
    return tuple(total)


def other_cores(pinned):
    """The machine's cores that are not in `pinned` ("0,1"), as a taskset
    list; None when fewer than two remain."""
    taken = set()
    for part in pinned.split(","):
        low, _, high = part.partition("-")
        taken.update(range(int(low), int(high or low) + 1))
    rest = [str(c) for c in sorted(os.sched_getaffinity(0)) if c not in taken]
    return ",".join(rest) if len(rest) >= 2 else None


def median(values):
    return statistics.median(values) if values else None


def argument_parser(description):
    """The server benchmarks' command line: `description` (the driver's
    docstring) as its help, and the build folder with bin/sockhost."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench", help="the build folder with bin/sockhost")
    return parser


def main():
    parser = argument_parser(__doc__)
    parser.add_argument("--duration", type=int, default=10, help="seconds of each wrk and UDP run (default 10)")
    parser.add_argument("--rounds", type=int, default=3,
                        help="interleaved rounds of each row, the median reported (default 3)")
    parser.add_argument("--threads", type=int, default=4, help="wrk threads (default 4)")
    parser.add_argument("--connections", type=int, default=64, help="wrk connections (default 64)")
    parser.add_argument("--records", type=int, default=64, help="connection records of each server session")
    parser.add_argument("--stack-kb", type=int,
                        help="the library threads' stack (setting ThreadStackKB; default: the library's)")
    parser.add_argument("--pin", default="0,1",
                        help="the cores of the pinned rows, for ours and nginx alike (taskset list, default 0,1); "
                             "wrk runs on the others")
    parser.add_argument("--keepalive-requests", type=int, default=100,
                        help="answers on one connection before the server closes it, ours and nginx alike "
                             "(default 100)")
    parser.add_argument("--udp-window", type=int, default=16, help="UDP datagrams kept in flight (default 16)")
    parser.add_argument("--soak", type=int, default=0,
                        help="also the memory after this many seconds of saturation in all (for example 60; "
                             "default: only after 10 s)")
    parser.add_argument("--proxy-workers", default="1,3",
                        help="nginx workers of the proxy rows, a row each (default 1,3: one as examples/nginx "
                             "has it, and one worker a server)")
    parser.add_argument("--post-tries", type=int, default=5,
                        help="interleaved POSTs of each size and server, the median taken (default 5)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (configurations, logs)")
    parser.add_argument("--only", choices=PARTS, action="append", help="run only these parts (repeatable)")
    args = parser.parse_args()
    parts = set(args.only or PARTS)
    rounds = max(1, args.rounds)
    sockhost = os.path.join(args.build, "bin", "sockhost")
    page_script = os.path.join(HERE, "page_server.lua")
    keepalive_script = os.path.join(HERE, "keepalive_server.lua")
    udp_script = os.path.join(TOP, "examples", "udp_echo.lua")
    # The peers run in the Python this driver runs in: Debian's, as
    # bench/run starts it.
    python = sys.executable
    for needed in (sockhost, NGINX, ECHO_MODULE, shutil.which("wrk") or "wrk", shutil.which("curl") or "curl",
                   shutil.which("taskset") or "taskset", shutil.which("openssl") or "openssl"):
        if not os.path.exists(needed):
            sys.exit("server_bench: %s is missing (bench/run server builds and installs everything)" % needed)

    tmp = tempfile.mkdtemp(prefix="sockwell-server-bench-")
    # nginx's workers run as an unprivileged user and keep their
    # temporary folders here.
    os.chmod(tmp, 0o755)
    processes = Processes()
    # Each row: (title, ours label, peer label, {label: [(rate, p99), ...]}, aims)
    table = []
    posts = {}
    memory = []
    try:
        print("server benchmark: wrk -t%d -c%d -d%ds, 100-byte page, 127.0.0.1, medians of %d interleaved round%s"
              % (args.threads, args.connections, args.duration, rounds, "" if rounds == 1 else "s"))
        print("  ours: %s (%d connection records, thread stacks %s)"
              % (sockhost, args.records, "%d KB" % args.stack_kb if args.stack_kb else "the library's default"))
        sys.stdout.flush()

        # The settings of our servers: none but the stack size asked for.
        env = dict(os.environ)
        env.pop("SOCKWELL_SETTINGS", None)
        if args.stack_kb:
            settings = os.path.join(tmp, "settings.ini")
            with open(settings, "w") as f:
                f.write("[SOFTWARE\\Sockwell]\nThreadStackKB=%d\n" % args.stack_kb)
            env["SOCKWELL_SETTINGS"] = settings

        def pinned(command, cores):
            return (["taskset", "-c", cores] + command) if cores else command

        def sockhost_server(name, port, script=page_script, extra=(), cores=None):
            return processes.start(name, pinned([sockhost, script, str(port), str(args.records)] + list(extra), cores),
                                   port, os.path.join(tmp, name + ".log"), env)

        def nginx_server(name, port, workers, cores=None, **conf):
            return processes.start(name, pinned(nginx_command(tmp, write_nginx_conf(tmp, name, port, workers, **conf)),
                                                cores),
                                   port, os.path.join(tmp, name + ".log"))

        def page_locations():
            return PAGE_LOCATIONS.format(page=PAGE.decode())

        def rounds_of(title, peers, keepalive=False, wrk_cores=None, cacert=None, connections=None):
            """Runs wrk against each (label, url) in turn, `rounds` times;
            prints each round and returns {label: [(rate, p99), ...]}."""
            for _, url in peers:
                check_page(url, cacert)
            results = {label: [] for label, _ in peers}
            print("  %s" % title)
            for r in range(rounds):
                for label, url in peers:
                    rate, p99, errors = run_wrk(args, url, keepalive, wrk_cores, connections=connections)
                    results[label].append((rate, p99))
                    print("    round %d  %-30s %10.0f req/s   p99 %8.2f ms%s"
                          % (r + 1, label, rate, p99, ("   (" + "; ".join(errors) + ")") if errors else ""))
                    sys.stdout.flush()
            return results

        def url(port, scheme="http"):
            return "%s://127.0.0.1:%d/" % (scheme, port)

        ours_port = free_port()
        nginx_port = free_port()
        if parts & {"rate", "post"}:
            ours = sockhost_server("sockhost", ours_port)
            nginx = nginx_server("nginx", nginx_port, 1, locations=page_locations())

        if "rate" in parts:
            python_port = free_port()
            peer = processes.start("python", [python, os.path.join(HERE, "python_page_server.py"), str(python_port)],
                                   python_port, os.path.join(tmp, "python.log"))
            results = rounds_of("one request per connection (Connection: close)",
                                [("ours", url(ours_port)), ("nginx, one worker", url(nginx_port)),
                                 ("Python ThreadingHTTPServer", url(python_port))])
            processes.stop(peer)
            table.append(("1 request/connection vs nginx 1 worker", "ours", "nginx, one worker", results,
                          ">= 1.2 (1.0 at least)", "<= 1"))
            table.append(("1 request/connection vs Python", "ours", "Python ThreadingHTTPServer", results,
                          ">= 10", ""))

        if "post" in parts:
            ours_url = "http://127.0.0.1:%d/post" % ours_port
            nginx_url = "http://127.0.0.1:%d/post" % nginx_port
            print("  POST received whole (median of %d interleaved tries)" % args.post_tries)
            for size in (10 * MB, 100 * MB):
                path = os.path.join(tmp, "body-%d" % size)
                with open(path, "wb") as f:
                    block = b"x" * MB
                    for _ in range(size // MB):
                        f.write(block)
                check_post("http://127.0.0.1:%d/length" % ours_port, path, size, size)
                ours_times, nginx_times = [], []
                for _ in range(max(1, args.post_tries)):
                    ours_times.append(post_once(ours_url, path, size, lambda text: text == "whole"))
                    nginx_times.append(post_once(nginx_url, path, size, lambda text: text == str(size)))
                ours_s, nginx_s = median(ours_times), median(nginx_times)
                posts[size] = (ours_s, nginx_s)
                os.unlink(path)
                print("    POST %3d MB  ours %8.1f ms   nginx %8.1f ms   ours/nginx %.2f"
                      % (size // MB, ours_s * 1e3, nginx_s * 1e3, ours_s / nginx_s))
                sys.stdout.flush()
        if parts & {"rate", "post"}:
            processes.stop(nginx, signal.SIGQUIT)
            processes.stop(ours)

        if "pinned" in parts:
            ours_port, nginx_port = free_port(), free_port()
            wrk_cores = other_cores(args.pin)
            ours = sockhost_server("sockhost-pinned", ours_port, cores=args.pin)
            nginx = nginx_server("nginx-pinned", nginx_port, 1, cores=args.pin, locations=page_locations())
            results = rounds_of("one request per connection, ours and nginx on cores %s, wrk on %s"
                                % (args.pin, wrk_cores or "any"),
                                [("ours (pinned)", url(ours_port)), ("nginx, one worker (pinned)", url(nginx_port))],
                                wrk_cores=wrk_cores)
            processes.stop(nginx, signal.SIGQUIT)
            processes.stop(ours)
            table.append(("pinned to cores %s vs nginx pinned" % args.pin, "ours (pinned)",
                          "nginx, one worker (pinned)", results, ">= 1.0", "<= 1"))

        if "keepalive" in parts:
            ours_port, nginx_port = free_port(), free_port()
            requests = str(args.keepalive_requests)
            ours = sockhost_server("sockhost-keepalive", ours_port, keepalive_script, [requests])
            nginx = nginx_server("nginx-keepalive", nginx_port, 1, locations=page_locations(),
                                 keepalive=KEEPALIVE.format(requests=requests))
            results = rounds_of("keep-alive, %s answers a connection (wrk keeps its connections)" % requests,
                                [("ours (no auto-close)", url(ours_port)),
                                 ("nginx, one worker, keep-alive", url(nginx_port))], keepalive=True)
            table.append(("keep-alive vs nginx keep-alive", "ours (no auto-close)", "nginx, one worker, keep-alive",
                          results, "", ""))
            # One connection alone: the cost of each answer on a kept
            # connection, without the wait behind the other connections.
            results = rounds_of("keep-alive, one connection (wrk -t1 -c1)",
                                [("ours (no auto-close)", url(ours_port)),
                                 ("nginx, one worker, keep-alive", url(nginx_port))], keepalive=True, connections=1)
            processes.stop(nginx, signal.SIGQUIT)
            processes.stop(ours)
            table.append(("keep-alive, one connection", "ours (no auto-close)", "nginx, one worker, keep-alive",
                          results, "", ""))

        if "https" in parts:
            ours_port, nginx_port, nginx13_port = free_port(), free_port(), free_port()
            cert, key = make_certificate(os.path.join(tmp, "tls"))
            ours = sockhost_server("sockhost-https", ours_port, extra=[cert, key])
            nginx = nginx_server("nginx-https", nginx_port, 1, locations=page_locations(), tls=(cert, key))
            nginx13 = nginx_server("nginx-https13", nginx13_port, 1, locations=page_locations(), tls=(cert, key),
                                   protocols=NGINX_TLS13)
            peers = [("ours (secure session)", ours_port), ("nginx, one worker, TLS 1.3", nginx13_port),
                     ("nginx, one worker, TLS default", nginx_port)]
            for label, port in peers:
                print("    %-30s negotiates %s" % (label, tls_parameters(port, cert)))
            results = rounds_of("HTTPS, one request per connection, the same EC P-256 certificate",
                                [(label, url(port, "https")) for label, port in peers], cacert=cert)
            processes.stop(nginx13, signal.SIGQUIT)
            processes.stop(nginx, signal.SIGQUIT)
            processes.stop(ours)
            table.append(("HTTPS vs nginx TLS 1.3", "ours (secure session)", "nginx, one worker, TLS 1.3", results,
                          "", ""))
            table.append(("HTTPS vs nginx TLS default (1.2, resumed)", "ours (secure session)",
                          "nginx, one worker, TLS default", results, "", ""))

        if "udp" in parts:
            client = os.path.join(HERE, "udp_echo_client.py")
            ours_udp, python_udp = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_DGRAM)
            ours = processes.start("sockhost-udp", [sockhost, udp_script, str(ours_udp)], ours_udp,
                                   os.path.join(tmp, "sockhost-udp.log"), env, ready_text="echoing on")
            peer = processes.start("python-udp", [python, os.path.join(HERE, "python_udp_echo.py"), str(python_udp)],
                                   python_udp, os.path.join(tmp, "python-udp.log"), ready_text="echoing on")
            peers = [("ours (udp_echo.lua)", ours_udp), ("Python echo", python_udp)]
            results = {label: [] for label, _ in peers}
            print("  UDP echo, 64-byte datagrams, %d in flight, %d s" % (args.udp_window, args.duration))
            for r in range(rounds):
                for label, port in peers:
                    out = subprocess.run([python, client, str(port), str(args.duration), str(args.udp_window)],
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         timeout=args.duration + 30).stdout.decode(errors="replace")
                    found = re.search(r"rate ([\d.]+) lost (\d+) wrong (\d+)", out)
                    if not found:
                        raise RuntimeError("unexpected UDP client output:\n" + out)
                    rate = float(found.group(1))
                    results[label].append((rate, None))
                    lost, wrong = int(found.group(2)), int(found.group(3))
                    print("    round %d  %-30s %10.0f datagrams/s%s" % (
                        r + 1, label, rate, ("   (lost %d, wrong %d)" % (lost, wrong)) if lost or wrong else ""))
                    sys.stdout.flush()
            processes.stop(peer)
            processes.stop(ours)
            table.append(("UDP echo vs Python echo (datagrams/s)", "ours (udp_echo.lua)", "Python echo", results,
                          "", ""))

        if "memory" in parts:
            ours_port, nginx_port = free_port(), free_port()
            marks = [10] + ([args.soak] if args.soak > 10 else [])
            print("  resident memory under saturation (wrk one request per connection; nginx: master and worker)")
            for label, start in (("ours", lambda: sockhost_server("sockhost-memory", ours_port)),
                                 ("nginx, one worker", lambda: nginx_server("nginx-memory", nginx_port, 1,
                                                                            locations=page_locations()))):
                process = start()
                port = ours_port if label == "ours" else nginx_port
                # nginx's master listens before it starts its worker.
                deadline = time.monotonic() + READY_TIMEOUT_S
                while label != "ours" and not children(process.pid) and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)
                idle = tree_kb(process.pid)
                samples, rate, errors = saturated_memory(args, url(port), process.pid, marks)
                memory.append((label, idle[0], samples))
                print("    %-20s idle %6.1f MB  " % (label, idle[0] / 1024) +
                      "  ".join("after %d s %6.1f MB (peak %.1f)" % (m, kb / 1024, hwm / 1024) for m, kb, hwm in samples) +
                      "   %.0f req/s%s" % (rate, ("   (" + "; ".join(errors) + ")") if errors else ""))
                sys.stdout.flush()
                processes.stop(process, signal.SIGQUIT if label != "ours" else signal.SIGTERM)

        if "proxy" in parts:
            ports = [free_port() for _ in range(3)]
            for i, port in enumerate(ports):
                sockhost_server("sockhost-%d" % (i + 1), port)
            servers = "\n".join("        server 127.0.0.1:%d;" % port for port in ports)
            peers = []
            proxies = []
            for workers in [int(w) for w in args.proxy_workers.split(",") if w.strip()]:
                proxy_port = free_port()
                proxies.append(nginx_server("proxy-%d" % workers, proxy_port, workers,
                                            upstream=PROXY_UPSTREAM.format(servers=servers),
                                            locations=PROXY_LOCATIONS.format()))
                peers.append(("nginx (%d worker%s) -> 3 sockhost" % (workers, "" if workers == 1 else "s"),
                              url(proxy_port)))
            proxy_results = rounds_of("nginx balancing across three sockhost processes", peers)
            for proxy in proxies:
                processes.stop(proxy, signal.SIGQUIT)
        processes.stop_all()
    finally:
        end_run(processes, tmp, args.keep)

    print()
    print("summary: medians of %d interleaved round%s; ratios ours/peer (aims in brackets); the machine's load "
          "moves them" % (rounds, "" if rounds == 1 else "s"))
    print("  %-40s %11s %11s %9s %9s %9s %9s" % ("row (rates a second)", "ours", "peer", "ours/peer", "ours p99",
                                                 "peer p99", "p99 ratio"))
    for title, ours_label, peer_label, results, rate_aim, p99_aim in table:
        ours_rate = median([r for r, _ in results[ours_label]])
        peer_rate = median([r for r, _ in results[peer_label]])
        ours_p99 = median([p for _, p in results[ours_label] if p is not None])
        peer_p99 = median([p for _, p in results[peer_label] if p is not None])
        line = "  %-40s %11.0f %11.0f %9.2f" % (title, ours_rate, peer_rate, ours_rate / peer_rate)
        if ours_p99 is not None and peer_p99:
            line += " %6.2f ms %6.2f ms %9.2f" % (ours_p99, peer_p99, ours_p99 / peer_p99)
        aims = [a for a in (("rate " + rate_aim) if rate_aim else "", ("p99 " + p99_aim) if p99_aim else "") if a]
        if aims:
            line += "  [" + ", ".join(aims) + "]"
        print(line)
    # The other rows in the same columns: ours, the peer, their ratio.
    def row(title, ours_value, peer_value, fmt, aim=""):
        cells = [fmt % v if v is not None else "-" for v in (ours_value, peer_value)]
        ratio = "%9.2f" % (ours_value / peer_value) if ours_value is not None and peer_value else "%9s" % "-"
        print("  %-40s %11s %11s %s%s" % (title, cells[0], cells[1], ratio, ("  [" + aim + "]") if aim else ""))

    memory_rows = dict((label, (idle, samples)) for label, idle, samples in memory)
    if "ours" in memory_rows and "nginx, one worker" in memory_rows:
        ours_idle, ours_samples = memory_rows["ours"]
        nginx_idle, nginx_samples = memory_rows["nginx, one worker"]
        row("RSS MB idle, vs nginx (master+worker)", ours_idle / 1024, nginx_idle / 1024, "%.1f")
        for (mark, ours_kb, _), (_, nginx_kb, _) in zip(ours_samples, nginx_samples):
            row("RSS MB after %d s of saturation" % mark, ours_kb / 1024, nginx_kb / 1024, "%.1f",
                "ours flat; %+.1f MB since idle" % ((ours_kb - ours_idle) / 1024))
    if 10 * MB in posts:
        row("POST 10 MB ms, vs nginx", posts[10 * MB][0] * 1e3, posts[10 * MB][1] * 1e3, "%.1f", "<= 1.2")
    if 100 * MB in posts:
        row("POST 100 MB ms, vs nginx", posts[100 * MB][0] * 1e3, posts[100 * MB][1] * 1e3, "%.1f")
    if 10 * MB in posts and 100 * MB in posts:
        row("POST time 100 MB / 10 MB, vs nginx's", posts[100 * MB][0] / posts[10 * MB][0],
            posts[100 * MB][1] / posts[10 * MB][1], "%.2f", "ours <= 11")
        print("  %-40s %s" % ("TCP.SendData time 100 MB / 10 MB", "measured by bench/run transfer "
                                                                    "(bench/transfer_bench.cpp)"))
    if "proxy" in parts:
        ours_rows = [row for row in table if row[1] == "ours"]
        if ours_rows:
            one = median([r for r, _ in ours_rows[0][3]["ours"]])
            for label in proxy_results:
                print("  %-40s %9.2f" % (label + " / one", median([r for r, _ in proxy_results[label]]) / one))
        else:
            for label in proxy_results:
                print("  %-40s %11.0f" % (label, median([r for r, _ in proxy_results[label]])))


if __name__ == "__main__":
    main()
