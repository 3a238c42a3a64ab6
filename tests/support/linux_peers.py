"""Starts the Linux programs that the tests under Wine use as peers.

A Windows program under Wine can start a Linux program but cannot wait for
it, read its exit status or signal it. So the Windows test programs ask this
runner, a Linux process started before them (a CTest fixture), to do it:

  linux_peers.py start STATE   runs the runner in the background; once it
                               listens, STATE holds "port token pid"
  linux_peers.py stop STATE    stops it and every program it started

The runner listens on 127.0.0.1 only and answers a request only with the
token of STATE (a file of the user running the tests). One request a
connection: netstrings "length:bytes," token, operation, arguments, then the
client shuts down its sending side; the answer is netstrings too.

  run COMMAND                  /bin/sh -c COMMAND: exit status, output
  spawn LOG ARG...             starts ARG... (output to LOG, input empty;
                               with LOG "" output kept, input a pipe): id
  running ID                   "1" or "0"
  stop ID                      SIGTERM, SIGKILL after 5 s, waited for
  write ID BYTES               to the program's input
  output ID                    what it printed so far (LOG "")
  wait ID TEXT MS              "1" once its output holds TEXT, "0" when it
                               ended or MS passed first

Paths of the Windows side ("C:\\users\\...\\x", also with '/' after the
drive) in commands, arguments and logs become the Linux paths of the same
files through the Wine prefix's drive links.
"""

import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time

DRIVE_PATH = re.compile(r"(?<![A-Za-z0-9])([A-Za-z]):([\\/][^'\"\s]*)")


def unix_path_text(text):
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))

    def one(match):
        drive = os.path.realpath(os.path.join(prefix, "dosdevices", match.group(1).lower() + ":"))
        return drive.rstrip("/") + match.group(2).replace("\\", "/")

    return DRIVE_PATH.sub(one, text)


def read_netstrings(data):
    fields = []
    while data:
        colon = data.index(b":")
        length = int(data[:colon])
        fields.append(data[colon + 1:colon + 1 + length])
        data = data[colon + 2 + length:]
    return fields


def netstrings(fields):
    out = b""
    for field in fields:
        if isinstance(field, str):
            field = field.encode("latin-1")
        out += str(len(field)).encode() + b":" + field + b","
    return out


class Program:
    def __init__(self, argv, log):
        self.output = bytearray()
        self.lock = threading.Lock()
        if log:
            with open(log, "wb") as out:
                self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                                stderr=subprocess.STDOUT, start_new_session=True)
            self.reader = None
        else:
            self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, start_new_session=True)
            self.reader = threading.Thread(target=self.read, daemon=True)
            self.reader.start()

    def read(self):
        while True:
            chunk = self.process.stdout.read1(4096)
            if not chunk:
                return
            with self.lock:
                self.output += chunk

    def printed(self):
        with self.lock:
            return bytes(self.output)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process.stdin:
            try:
                self.process.stdin.close()
            except OSError:
                pass
        if self.reader:
            self.reader.join(5)


class Runner:
    def __init__(self, token):
        self.token = token
        self.programs = {}
        self.next_id = 1
        self.lock = threading.Lock()

    def program(self, ident):
        with self.lock:
            return self.programs.get(int(ident))

    def answer(self, fields):
        if len(fields) < 2 or not secrets.compare_digest(fields[0], self.token.encode()):
            return [b"-1", b"refused"]
        op = fields[1].decode()
        args = [f.decode("latin-1") for f in fields[2:]]
        if op == "run":
            done = subprocess.run(["/bin/sh", "-c", unix_path_text(args[0])], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, timeout=600)
            return [str(done.returncode if done.returncode >= 0 else -1), done.stdout]
        if op == "spawn":
            log = unix_path_text(args[0]) if args[0] else ""
            try:
                program = Program([unix_path_text(a) for a in args[1:]], log)
            except OSError as error:
                return [b"-1", str(error)]
            with self.lock:
                ident = self.next_id
                self.next_id += 1
                self.programs[ident] = program
            return [str(ident)]
        program = self.program(args[0])
        if program is None:
            return [b"-1", b"no such program"]
        if op == "running":
            return [b"1" if program.process.poll() is None else b"0"]
        if op == "stop":
            program.stop()
            with self.lock:
                self.programs.pop(int(args[0]), None)
            return [b"0"]
        if op == "write":
            try:
                program.process.stdin.write(fields[3])
                program.process.stdin.flush()
            except (OSError, AttributeError):
                return [b"-1"]
            return [b"0"]
        if op == "output":
            return [program.printed()]
        if op == "wait":
            text = fields[3]
            deadline = time.monotonic() + int(args[2]) / 1000.0
            while time.monotonic() < deadline:
                if text in program.printed():
                    return [b"1"]
                if program.process.poll() is not None:
                    if program.reader:
                        program.reader.join(1)
                    return [b"1" if text in program.printed() else b"0"]
                time.sleep(0.02)
            return [b"0"]
        return [b"-1", b"unknown operation"]

    def serve_one(self, connection):
        with connection:
            connection.settimeout(600)
            data = b""
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                data += chunk
            try:
                reply = self.answer(read_netstrings(data))
            except Exception as error:  # the client sees it rather than a closed connection
                reply = [b"-1", repr(error)]
            connection.sendall(netstrings(reply))

    def stop_all(self):
        with self.lock:
            programs = list(self.programs.values())
            self.programs.clear()
        for program in programs:
            program.stop()


def serve(state):
    token = secrets.token_hex(16)
    runner = Runner(token)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    stopping = threading.Event()

    def end(*_):
        stopping.set()
        listener.close()

    signal.signal(signal.SIGTERM, end)
    temporary = state + ".new"
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        out.write("%d %s %d\n" % (listener.getsockname()[1], token, os.getpid()))
    os.replace(temporary, state)
    while not stopping.is_set():
        try:
            connection, _ = listener.accept()
        except OSError:
            break
        threading.Thread(target=runner.serve_one, args=(connection,), daemon=True).start()
    runner.stop_all()


def stop(state):
    try:
        with open(state) as text:
            pid = int(text.read().split()[2])
        os.kill(pid, signal.SIGTERM)
        for _ in range(200):
            os.kill(pid, 0)
            time.sleep(0.05)
    except (OSError, IndexError, ValueError):
        pass
    try:
        os.remove(state)
    except OSError:
        pass
    return 0


def main():
    command, state = sys.argv[1], os.path.abspath(sys.argv[2])
    if command == "stop":
        return stop(state)
    stop(state)  # a runner left by a run that was cut short
    log = open(state + ".log", "ab")
    child = os.fork()
    if child == 0:
        os.setsid()
        os.dup2(log.fileno(), 1)
        os.dup2(log.fileno(), 2)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        try:
            serve(state)
        finally:
            os._exit(0)
    for _ in range(200):
        if os.path.exists(state):
            return 0
        time.sleep(0.05)
    print("linux_peers.py: the runner did not start (see %s.log)" % state, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
