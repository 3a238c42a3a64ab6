"""examples/nginx/run as a user runs it: three sockhost HTTP servers behind
nginx on loopback ports, asked through nginx until each server has answered,
a form posted through nginx and echoed, then stopped as the user stops it.

  command -p python3 nginx_example_test.py --run examples/nginx/run \
      --sockhost build/bin/sockhost (--ctrl-c | --sigterm | --server-ends | --busy-port) [--unicode]

--ctrl-c       an interrupt to the script's process group, as Ctrl-C at a terminal
--sigterm      SIGTERM to the script alone
--server-ends  SIGTERM to one of the servers: the script stops the rest and fails
--busy-port    the second server's port already taken: the script fails, names
               the server, and leaves nothing running

Every process the script starts must be gone at the end (process_tree.py).
"""

import argparse
import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from process_tree import (become_subreaper, children, command_line, enter_loopback_namespace, free_ports,
                          report, run_then_reap)

# Bounds on each wait, only deciding how long a broken run takes to fail.
WAIT_SECONDS = 60
REQUESTS = 9  # three rounds of the three servers

FORM = {"name": "Ann & Bob = <friends>", "message": "50% off +1, \"now\" café ✓"}


def html_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").replace("'", "&#39;"))


def read(path):
    with open(path, encoding="utf-8", errors="replace") as text:
        return text.read()


def request(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=WAIT_SECONDS)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        connection.request(method, path, body=body, headers=headers)
        response = connection.getresponse()
        return response.status, response.getheader("X-Served-By"), response.read().decode("utf-8")
    finally:
        connection.close()


def wait_for_text(process, path, text):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if text in read(path):
            return True
        if process.poll() is not None:
            return text in read(path)
        time.sleep(0.05)
    return False


def wait_exit(process):
    try:
        return process.wait(WAIT_SECONDS)
    except subprocess.TimeoutExpired:
        return None


def start(args, directory, ports):
    out_path = os.path.join(directory, "run.out")
    env = dict(os.environ, TMPDIR=directory)
    command = [args.run, "--sockhost", args.sockhost] + (["--unicode"] if args.unicode else [])
    with open(out_path, "wb") as out:
        # Its own process group, which a terminal's Ctrl-C would reach.
        process = subprocess.Popen(command + [str(p) for p in ports], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, cwd=directory, env=env, start_new_session=True)
    return process, out_path


def script_child(script_pid, backend):
    """The pid of the script's sockhost serving `backend`."""
    for pid in children(script_pid):
        line = command_line(pid)
        if "http_server.lua" in line and line.endswith(" %d" % backend):
            return pid
    return None


def serve_and_stop(args, directory, failures):
    port, *backends = free_ports(4)
    process, out_path = start(args, directory, [port] + backends)
    served = {"127.0.0.1:%d" % b for b in backends}
    died = None
    try:
        if not wait_for_text(process, out_path, "nginx on http://127.0.0.1:%d/" % port):
            failures.append("the example did not come up:\n" + read(out_path))
            return
        seen = set()
        for _ in range(REQUESTS):
            status, header, body = request(port, "GET", "/")
            line = re.search(r'<p id="served-by">Served by ([0-9.:]+)</p>', body)
            if status != 200 or line is None or line.group(1) != header or header not in served:
                failures.append("GET / through nginx: %r %r\n%s" % (status, header, body))
                break
            seen.add(header)
        print("answered by", " ".join(sorted(seen)))
        if seen != served:
            failures.append("answered by %r of %r" % (sorted(seen), sorted(served)))

        status, header, body = request(port, "POST", "/echo", urllib.parse.urlencode(FORM))
        for field, value in FORM.items():
            expected = '<b>%s</b>: <span class="value">%s</span>' % (field, html_escape(value))
            if status != 200 or expected not in body:
                failures.append("POST /echo through nginx lacks %r: %r\n%s" % (expected, status, body))
    finally:
        if args.ctrl_c:
            os.killpg(process.pid, signal.SIGINT)
            expected_status = 128 + signal.SIGINT
        elif args.sigterm:
            process.send_signal(signal.SIGTERM)
            expected_status = 128 + signal.SIGTERM
        else:
            # One server stopped from outside: the script stops the rest.
            died = backends[1]
            pid = script_child(process.pid, died)
            if pid is None:
                failures.append("no sockhost of the script serves %d" % died)
                process.send_signal(signal.SIGTERM)
            else:
                os.kill(pid, signal.SIGTERM)
            expected_status = 1
        status = wait_exit(process)
    output = read(out_path)
    print(output, end="")
    if status != expected_status:
        failures.append("the script ended with %r, not %d:\n%s" % (status, expected_status, output))
    for backend in backends:
        if "run: sockhost on port %d ended with status 143" % backend not in output:
            failures.append("the server on %d did not stop cleanly:\n%s" % (backend, output))
    if "run: nginx ended with status 0" not in output:
        failures.append("nginx did not stop cleanly:\n" + output)
    if died is not None and "run: sockhost on port %d ended by itself" % died not in output:
        failures.append("the script did not name the server that ended:\n" + output)


def busy_port(args, directory, failures):
    port, *backends = free_ports(4)
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as holder:
        holder.bind(("127.0.0.1", backends[1]))
        holder.listen(1)
        process, out_path = start(args, directory, [port] + backends)
        status = wait_exit(process)
    output = read(out_path)
    print(output, end="")
    if status != 1:
        failures.append("the script ended with %r, not 1:\n%s" % (status, output))
    if "run: sockhost on port %d ended before it was ready" % backends[1] not in output:
        failures.append("the script did not name the server that failed:\n" + output)
    for backend in (backends[0], backends[2]):
        if "run: sockhost on port %d ended with status 143" % backend not in output:
            failures.append("the server on %d was not stopped:\n%s" % (backend, output))
    if "nginx on http" in output:
        failures.append("nginx started in front of a missing server:\n" + output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--sockhost", required=True)
    parser.add_argument("--unicode", action="store_true")
    case = parser.add_mutually_exclusive_group(required=True)
    case.add_argument("--ctrl-c", action="store_true")
    case.add_argument("--sigterm", action="store_true")
    case.add_argument("--server-ends", action="store_true")
    case.add_argument("--busy-port", action="store_true")
    args = parser.parse_args()
    args.run = os.path.abspath(args.run)
    args.sockhost = os.path.abspath(args.sockhost)

    become_subreaper()
    # Where the machine allows it, in a network of its own: the four ports
    # chosen stay free for it, whatever else runs beside it.
    if enter_loopback_namespace():
        print("in a network namespace of its own: loopback only")
    directory = tempfile.mkdtemp(prefix="sockwell-nginx-test-")
    failures = []
    work = busy_port if args.busy_port else serve_and_stop
    run_then_reap(lambda: work(args, directory, failures), failures, WAIT_SECONDS)
    # The script's own folder (nginx's configuration, pid file and logs)
    # goes with it.
    kept = [name for name in os.listdir(directory) if name.startswith("sockwell-nginx.")]
    if kept:
        failures.append("the script left its folder behind: %r" % kept)
    shutil.rmtree(directory, ignore_errors=True)
    return report(failures)


if __name__ == "__main__":
    sys.exit(main())
