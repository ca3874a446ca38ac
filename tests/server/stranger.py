"""A stranger without the secret, as a process of its own: it holds a few connections to a server, keeps each alive with
a byte a second, and dials again at once when the server closes one.

    python3 stranger.py ADDRESS CONNECTIONS

ADDRESS is a TCP port on 127.0.0.1 or the path of a local socket. It prints "ready" once all its connections are open,
and runs until it is killed.
"""
import selectors
import socket
import sys
import time


def dial(address):
    while True:
        link = socket.socket(socket.AF_UNIX if "/" in address else socket.AF_INET)
        try:
            link.connect(address if "/" in address else ("127.0.0.1", int(address)))
            return link
        except OSError:
            link.close()
            time.sleep(0.001)


def main(address, count):
    watch = selectors.DefaultSelector()
    for _ in range(count):
        watch.register(dial(address), selectors.EVENT_READ)
    print("ready", flush=True)
    while True:
        # The first byte of a frame's length, always a fair start of the secret's frame.
        for key in list(watch.get_map().values()):
            try:
                key.fileobj.send(b"\0")
            except OSError:
                pass
        deadline = time.monotonic() + 1
        while (left := deadline - time.monotonic()) > 0:
            for key, _ in watch.select(left):
                try:
                    gone = key.fileobj.recv(64) == b""
                except OSError:
                    gone = True
                if gone:
                    watch.unregister(key.fileobj)
                    key.fileobj.close()
                    watch.register(dial(address), selectors.EVENT_READ)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]))
