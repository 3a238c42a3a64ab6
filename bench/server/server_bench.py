"""The server benchmark: a server session in sockhost answering a 100-byte
page from a host procedure, next to nginx (one worker) and Python's
ThreadingHTTPServer under the same wrk load in one run; the time to receive
a 10 MB and a 100 MB POST next to nginx reading the same body whole; and
nginx balancing across three sockhost processes of the same script.

Run it through bench/run server (which builds build-bench/ and installs
wrk, nginx and its echo module); everything listens on 127.0.0.1 only, nginx
only with the configuration written here into a temporary folder, and every
process it starts is stopped before it returns.

    command -p python3 bench/server/server_bench.py --build build-bench
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = ("Sockwell " * 11 + "\n").encode()
NGINX = "/usr/sbin/nginx"
ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"
READY_TIMEOUT_S = 15
STOP_TIMEOUT_S = 15
MB = 1000 * 1000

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
    keepalive_timeout 0;
    client_body_temp_path {tmp}/{name}-client-body;
    proxy_temp_path {tmp}/{name}-proxy;
    fastcgi_temp_path {tmp}/{name}-fastcgi;
    uwsgi_temp_path {tmp}/{name}-uwsgi;
    scgi_temp_path {tmp}/{name}-scgi;
{upstream}
    server {{
        listen 127.0.0.1:{port};
{locations}
    }}
}}
"""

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


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Processes:
    """The processes of the run: each is stopped at the end, whatever
    happened."""

    def __init__(self):
        self.running = []

    def start(self, name, command, port, log_path, env=None):
        log = open(log_path, "wb")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        log.close()
        self.running.append((name, process))
        deadline = time.monotonic() + READY_TIMEOUT_S
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise RuntimeError("%s exited with %s before it listened; its output:\n%s"
                                   % (name, process.returncode, read_text(log_path)))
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


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return ""


UNITS = {"us": 1e-3, "ms": 1.0, "s": 1e3, "m": 60e3}


def run_wrk(args, url):
    command = ["wrk", "-t%d" % args.threads, "-c%d" % args.connections, "-d%ds" % args.duration,
               "-H", "Connection: close", "--latency", url]
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         timeout=args.duration + 60).stdout.decode(errors="replace")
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


def check_page(url):
    out = subprocess.run(["curl", "-s", "--max-time", "10", url], stdout=subprocess.PIPE, timeout=20).stdout
    if out != PAGE:
        raise RuntimeError("%s answered %r, not the page" % (url, out[:200]))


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


def post_seconds(url, path, size, tries, answer):
    """The best of `tries` times to send the body and have the answer."""
    best = None
    for _ in range(tries):
        status, text, seconds = post(url, path)
        if status != "200" or not answer(text):
            raise RuntimeError("POST of %d bytes to %s answered %s %r" % (size, url, status, text[:200]))
        best = seconds if best is None else min(best, seconds)
    return best


def write_nginx_conf(tmp, name, port, workers, upstream="", locations=""):
    path = os.path.join(tmp, "nginx-%s.conf" % name)
    with open(path, "w") as f:
        f.write(NGINX_CONF.format(workers=workers, tmp=tmp, name=name, echo_module=ECHO_MODULE, port=port,
                                  upstream=upstream, locations=locations))
    return path


def nginx_command(tmp, conf):
    # -p and -e keep even the start-up's files in the run's folder.
    return [NGINX, "-p", tmp + "/", "-e", os.path.join(tmp, "nginx-start-error.log"), "-c", conf]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build-bench", help="the build folder with bin/sockhost")
    parser.add_argument("--duration", type=int, default=10, help="seconds of each wrk run (default 10)")
    parser.add_argument("--threads", type=int, default=4, help="wrk threads (default 4)")
    parser.add_argument("--connections", type=int, default=64, help="wrk connections (default 64)")
    parser.add_argument("--records", type=int, default=64, help="connection records of each server session")
    parser.add_argument("--stack-kb", type=int,
                        help="the library threads' stack (setting ThreadStackKB; default: the library's)")
    parser.add_argument("--proxy-workers", default="1,3",
                        help="nginx workers of the proxy rows, a row each (default 1,3: one as examples/nginx "
                             "has it, and one worker a server)")
    parser.add_argument("--post-tries", type=int, default=5, help="POSTs of each size, best taken (default 5)")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder (configurations, logs)")
    parser.add_argument("--only", choices=["rate", "post", "proxy"], action="append",
                        help="run only these parts (repeatable)")
    args = parser.parse_args()
    parts = set(args.only or ["rate", "post", "proxy"])
    sockhost = os.path.join(args.build, "bin", "sockhost")
    script = os.path.join(HERE, "page_server.lua")
    # The peer runs in the Python this driver runs in: Debian's, as
    # bench/run starts it.
    python = sys.executable
    for needed in (sockhost, NGINX, ECHO_MODULE, shutil.which("wrk") or "wrk", shutil.which("curl") or "curl"):
        if not os.path.exists(needed):
            sys.exit("server_bench: %s is missing (bench/run server builds and installs everything)" % needed)

    tmp = tempfile.mkdtemp(prefix="sockwell-server-bench-")
    # nginx's workers run as an unprivileged user and keep their
    # temporary folders here.
    os.chmod(tmp, 0o755)
    processes = Processes()
    rows = {}
    posts = {}
    try:
        print("server benchmark: wrk -t%d -c%d -d%ds, one request per connection (Connection: close), "
              "100-byte page, 127.0.0.1" % (args.threads, args.connections, args.duration))
        print("  ours: %s %s (%d connection records, thread stacks %s)"
              % (sockhost, os.path.relpath(script), args.records,
                 "%d KB" % args.stack_kb if args.stack_kb else "the library's default"))
        sys.stdout.flush()

        # The settings of our servers: none but the stack size asked for.
        env = dict(os.environ)
        env.pop("SOCKWELL_SETTINGS", None)
        if args.stack_kb:
            settings = os.path.join(tmp, "settings.ini")
            with open(settings, "w") as f:
                f.write("[SOFTWARE\\Sockwell]\nThreadStackKB=%d\n" % args.stack_kb)
            env["SOCKWELL_SETTINGS"] = settings

        def sockhost_server(name, port):
            return processes.start(name, [sockhost, script, str(port), str(args.records)], port,
                                   os.path.join(tmp, name + ".log"), env)

        def nginx_server(name, port, workers, **conf):
            return processes.start(name, nginx_command(tmp, write_nginx_conf(tmp, name, port, workers, **conf)),
                                   port, os.path.join(tmp, name + ".log"))

        def measure(label, url):
            check_page(url)
            rate, p99, errors = run_wrk(args, url)
            rows[label] = (rate, p99, errors)
            print("  %-34s %10.0f req/s   p99 %8.2f ms%s" % (label, rate, p99,
                                                             ("   (" + "; ".join(errors) + ")") if errors else ""))
            sys.stdout.flush()

        ours_port = free_port()
        ours = sockhost_server("sockhost", ours_port)
        nginx_port = free_port()
        nginx = nginx_server("nginx", nginx_port, 1, locations=PAGE_LOCATIONS.format(page=PAGE.decode()))

        if "rate" in parts:
            measure("sockhost (one process)", "http://127.0.0.1:%d/" % ours_port)
            measure("nginx (one worker)", "http://127.0.0.1:%d/" % nginx_port)
            python_port = free_port()
            peer = processes.start("python", [python, os.path.join(HERE, "python_page_server.py"), str(python_port)],
                                   python_port, os.path.join(tmp, "python.log"))
            measure("Python ThreadingHTTPServer", "http://127.0.0.1:%d/" % python_port)
            processes.stop(peer)

        if "post" in parts:
            for size in (10 * MB, 100 * MB):
                path = os.path.join(tmp, "body-%d" % size)
                with open(path, "wb") as f:
                    block = b"x" * MB
                    for _ in range(size // MB):
                        f.write(block)
                ours_url = "http://127.0.0.1:%d/post" % ours_port
                nginx_url = "http://127.0.0.1:%d/post" % nginx_port
                check_post("http://127.0.0.1:%d/length" % ours_port, path, size, size)
                ours_s = post_seconds(ours_url, path, size, args.post_tries, lambda text: text == "whole")
                nginx_s = post_seconds(nginx_url, path, size, args.post_tries, lambda text: text == str(size))
                posts[size] = (ours_s, nginx_s)
                os.unlink(path)
                print("  POST %3d MB received (best of %d)  ours %8.1f ms   nginx %8.1f ms   ours/nginx %.2f"
                      % (size // MB, args.post_tries, ours_s * 1e3, nginx_s * 1e3, ours_s / nginx_s))
                sys.stdout.flush()
        processes.stop(nginx, signal.SIGQUIT)
        processes.stop(ours)

        if "proxy" in parts:
            ports = [free_port() for _ in range(3)]
            for i, port in enumerate(ports):
                sockhost_server("sockhost-%d" % (i + 1), port)
            servers = "\n".join("        server 127.0.0.1:%d;" % port for port in ports)
            for workers in [int(w) for w in args.proxy_workers.split(",") if w.strip()]:
                proxy_port = free_port()
                proxy = nginx_server("proxy-%d" % workers, proxy_port, workers,
                                     upstream=PROXY_UPSTREAM.format(servers=servers),
                                     locations=PROXY_LOCATIONS.format())
                measure("nginx (%d worker%s) -> 3 sockhost" % (workers, "" if workers == 1 else "s"),
                        "http://127.0.0.1:%d/" % proxy_port)
                processes.stop(proxy, signal.SIGQUIT)
        processes.stop_all()
    finally:
        processes.stop_all()
        if args.keep:
            print("  kept the run's folder (configurations, logs): " + tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)

    print("summary (ratios of one run; aims in brackets):")
    ours = rows.get("sockhost (one process)")
    if ours and "nginx (one worker)" in rows:
        nginx = rows["nginx (one worker)"]
        print("  rate  ours/nginx one worker  %6.2f  [>= 0.8]" % (ours[0] / nginx[0]))
        print("  p99   ours/nginx one worker  %6.2f  [<= 2]" % (ours[1] / nginx[1]))
    if ours and "Python ThreadingHTTPServer" in rows:
        python_row = rows["Python ThreadingHTTPServer"]
        print("  rate  ours/Python            %6.2f  [>= 10]" % (ours[0] / python_row[0]))
        print("  p99   ours/Python            %6.2f" % (ours[1] / python_row[1]))
    if 10 * MB in posts:
        print("  POST 10 MB  ours/nginx       %6.2f  [<= 1.2]" % (posts[10 * MB][0] / posts[10 * MB][1]))
    if 10 * MB in posts and 100 * MB in posts:
        print("  POST ours 100 MB/10 MB       %6.2f  [<= ~11]" % (posts[100 * MB][0] / posts[10 * MB][0]))
        print("  POST nginx 100 MB/10 MB      %6.2f" % (posts[100 * MB][1] / posts[10 * MB][1]))
    for label in rows:
        if ours and label.endswith("-> 3 sockhost"):
            print("  rate  %s / one process  %6.2f" % (label, rows[label][0] / ours[0]))


if __name__ == "__main__":
    main()
