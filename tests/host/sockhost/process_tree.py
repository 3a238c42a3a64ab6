"""What the Python example tests share: loopback ports, keeping every
process a test starts (and every process those start) inside the test, and
the test's report.

The test process makes itself a child subreaper: a process it started that
leaves orphans behind (a browser's helpers, a server's workers) hands them
to the test rather than to init, so reap_all() can wait for them, kill any
that stay, and say so.
"""

import ctypes
import os
import signal
import socket
import subprocess
import time
import traceback

PR_SET_CHILD_SUBREAPER = 36
CLONE_NEWNET = 0x40000000


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "cannot become a child subreaper")


def enter_loopback_namespace():
    """Moves this process (and what it starts from now on) into a network
    namespace of its own with only the loopback interface, up. False where
    the machine cannot make one (no CAP_SYS_ADMIN, seccomp); the process
    then stays where it was."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return False
    up = subprocess.run(["ip", "link", "set", "lo", "up"], stdin=subprocess.DEVNULL,
                        env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"},
                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT, timeout=30)
    if up.returncode != 0:
        raise OSError("cannot bring up the loopback interface in the new namespace")
    return True


def free_port():
    """A loopback TCP port that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_ports(count):
    """`count` different free loopback ports (held open together while chosen)."""
    probes = []
    try:
        for _ in range(count):
            probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            probes.append(probe)
            probe.bind(("127.0.0.1", 0))
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def state_and_parent(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return fields[0], int(fields[1])


def children(parent=None):
    """The pids of the live children of `parent` (by default this process,
    orphans handed to it included)."""
    if parent is None:
        parent = os.getpid()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            state, parent_of_entry = state_and_parent(int(entry))
        except (OSError, IndexError, ValueError):
            continue
        if parent_of_entry == parent and state != "Z":
            found.append(int(entry))
    return found


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def _reap():
    try:
        while os.waitpid(-1, os.WNOHANG)[0] > 0:
            pass
    except ChildProcessError:
        pass


def reap_all(seconds=30):
    """Waits (at most `seconds`) for every child to end, then kills those
    still running; returns their descriptions (empty when none was left)."""
    deadline = time.monotonic() + seconds
    while True:
        _reap()
        left = children()
        if not left or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    described = ["%d %s" % (pid, command_line(pid)) for pid in left]
    for pid in left:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    try:
        while os.waitpid(-1, 0)[0] > 0:
            pass
    except ChildProcessError:
        pass
    return described


def run_then_reap(work, failures, seconds):
    """Runs work(), whose exception is added to `failures`, then reap_all
    (at most `seconds`); a process it had to kill is a failure too."""
    try:
        work()
    except Exception:
        failures.append(traceback.format_exc())
    finally:
        left = reap_all(seconds)
    if left:
        failures.append("still running at the end, killed: %r" % left)


def report(failures, passed="passed"):
    """Prints each failure, or `passed` when there was none; returns the
    test's exit status."""
    for failure in failures:
        print("FAILED:", failure)
    if not failures:
        print(passed)
    return 1 if failures else 0
