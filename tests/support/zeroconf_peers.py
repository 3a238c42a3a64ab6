"""What the python-zeroconf peers of the discovery tests share: a TCP
listener on a free port of 127.0.0.1, and a service of type _sockwell._tcp
announced for it on the loopback interface only.

A peer imports it from this folder (no bytecode is written beside it):

    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
    import zeroconf_peers
"""
import socket

from zeroconf import ServiceInfo, Zeroconf

TYPE = "_sockwell._tcp.local."


def on_loopback():
    """A python-zeroconf instance that sends and listens on 127.0.0.1 only."""
    return Zeroconf(interfaces=["127.0.0.1"])


def listen(backlog, timeout):
    """A TCP listener on a port of 127.0.0.1 that the system picks, and the port."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(backlog)
    listener.settimeout(timeout)
    return listener, listener.getsockname()[1]


def announce(name, port):
    """Announces NAME (renamed if the link has it already) at 127.0.0.1 PORT
    and prints "announced PORT"; what it returns goes to withdraw()."""
    zc = on_loopback()
    info = ServiceInfo(TYPE, name + "." + TYPE, addresses=[socket.inet_aton("127.0.0.1")], port=port,
                       server="zeroconf-peer.local.")
    zc.register_service(info, allow_name_change=True)
    print("announced %d" % port, flush=True)
    return zc, info


def withdraw(announcement):
    """Says goodbye for an announced service and stops its python-zeroconf."""
    zc, info = announcement
    zc.unregister_service(info)
    zc.close()
