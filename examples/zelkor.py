"""A small client for Zelkor: OSC packets, synth definitions, and starting and talking to a server.

It needs only Python's standard library. Read it to learn the protocol, or copy it to start a client of your own.
"""
import os
import secrets
import socket
import struct
import subprocess
import time

PROGRAM = os.environ.get("ZELKOR_BIN", os.path.join(os.path.dirname(__file__), "..", "build", "release", "zelkor"))


# OSC

class Int64(int):
    """An argument sent with the tag h."""


class Double(float):
    """An argument sent with the tag d."""


class Time(int):
    """An argument sent with the tag t."""


NOW = Time(1)

_NUMBER_TAGS = {int: "i", float: "f", Int64: "h", Double: "d", Time: "t"}
_NUMBER_FORMS = {"i": ">i", "f": ">f", "h": ">q", "d": ">d", "t": ">Q"}
_FLAGS = {"T": True, "F": False, "N": None}


def time_tag(seconds):
    """The time tag of a moment on the server's clock, which counts seconds since 1900."""
    return Time(round(seconds * 2**32))


def _padded(data):
    return data + bytes(-len(data) % 4)


def _text(text):
    return _padded(text.encode(errors="surrogateescape") + b"\0")


def _sized(data):
    return struct.pack(">I", len(data)) + data


def message(address, *arguments):
    """An OSC message. The type of each argument picks its tag; bytes make a blob."""
    tags, data = ",", []
    for argument in arguments:
        if isinstance(argument, str):
            tags += "s"
            data.append(_text(argument))
        elif isinstance(argument, bytes):
            tags += "b"
            data.append(_padded(_sized(argument)))
        else:
            tags += _NUMBER_TAGS[type(argument)]
            data.append(struct.pack(_NUMBER_FORMS[tags[-1]], argument))
    return _text(address) + _text(tags) + b"".join(data)


def bundle(when, *packets):
    """An OSC bundle, which the server performs on the very sample that the time tag names."""
    return b"#bundle\0" + struct.pack(">Q", when) + b"".join(map(_sized, packets))


def parse(packet):
    """The messages of a packet, each as the list [address, *arguments]."""
    def text(at):
        end = packet.index(b"\0", at)
        return packet[at:end].decode(errors="surrogateescape"), (end + 4) & ~3

    def blob(at):
        size, = struct.unpack_from(">I", packet, at)
        return packet[at + 4:at + 4 + size], (at + 4 + size + 3) & ~3

    if packet.startswith(b"#bundle\0"):
        messages, at = [], 16
        while at < len(packet):
            element, at = blob(at)
            messages += parse(element)
        return messages

    address, at = text(0)
    tags, at = text(at) if at < len(packet) else (",", at)
    values = [address]
    for tag in tags[1:]:
        if tag in _FLAGS:
            value = _FLAGS[tag]
        elif tag in _NUMBER_FORMS:
            value, = struct.unpack_from(_NUMBER_FORMS[tag], packet, at)
            at += struct.calcsize(_NUMBER_FORMS[tag])
        else:
            value, at = blob(at) if tag == "b" else text(at)
        values.append(value)
    return [values]


# Synth definitions

SCALAR, CONTROL, AUDIO, DEMAND = range(4)


class Signal:
    """One output of a unit. Arithmetic on it adds operator units to its definition."""

    def __init__(self, definition, unit, output, rate):
        self.definition, self.unit, self.output, self.rate = definition, unit, output, rate

    def _operate(self, operator, *operands):
        rate = max(operand.rate for operand in operands if isinstance(operand, Signal))
        return self.definition.unit("BinaryOpUGen", rate, *operands, special=operator)

    def __add__(self, other): return self._operate(0, self, other)
    def __sub__(self, other): return self._operate(1, self, other)
    def __rsub__(self, other): return self._operate(1, other, self)
    def __mul__(self, other): return self._operate(2, self, other)
    def __truediv__(self, other): return self._operate(4, self, other)

    __radd__, __rmul__ = __add__, __mul__


class Definition:
    """A graph of units, from which the server makes synths.

    ir, kr, ar and dr add a unit at scalar, control, audio or demand rate. An input is a number or a Signal.
    """

    def __init__(self, name):
        self.name, self.constants, self.controls, self.units = name, [], [], []

    def unit(self, name, rate, *inputs, outs=1, special=0):
        """Adds a unit and returns its output, or the list of them when there is not exactly one."""
        self.units.append((name, rate, [self._wire(source) for source in inputs], outs, special))
        outputs = [Signal(self, len(self.units) - 1, output, rate) for output in range(outs)]
        return outputs[0] if outs == 1 else outputs

    def ir(self, name, *inputs, **shape): return self.unit(name, SCALAR, *inputs, **shape)
    def kr(self, name, *inputs, **shape): return self.unit(name, CONTROL, *inputs, **shape)
    def ar(self, name, *inputs, **shape): return self.unit(name, AUDIO, *inputs, **shape)
    def dr(self, name, *inputs, **shape): return self.unit(name, DEMAND, *inputs, **shape)

    def control(self, name, default):
        """A value that /s_new and /n_set can set by name."""
        self.controls.append((name, default))
        return self.kr("Control", special=len(self.controls) - 1)

    def out(self, *signals, bus=0):
        """Mixes the signals into neighbouring audio buses. The first buses are the server's outputs."""
        self.ar("Out", bus, *signals, outs=0)
        return self

    def _wire(self, source):
        if isinstance(source, Signal):
            return source.unit, source.output
        if source not in self.constants:
            self.constants.append(source)
        return -1, self.constants.index(source)

    def encode(self):
        """The bytes that /d_recv takes and a .kvsyndef file holds, in version 2 of the format."""
        def name(text): return bytes([len(text.encode())]) + text.encode()
        def counted(items): return struct.pack(">i", len(items)) + b"".join(items)

        def unit(kind, rate, inputs, outs, special):
            wires = b"".join(struct.pack(">ii", *wire) for wire in inputs)
            return name(kind) + struct.pack(">biih", rate, len(inputs), outs, special) + wires + bytes([rate] * outs)

        return (b"KVgf" + struct.pack(">ih", 2, 1) + name(self.name)  # the version, and how many definitions follow
                + counted([struct.pack(">f", value) for value in self.constants])
                + counted([struct.pack(">f", default) for _, default in self.controls])
                + counted([name(control) + struct.pack(">i", i) for i, (control, _) in enumerate(self.controls)])
                + counted([unit(*fields) for fields in self.units])
                + struct.pack(">h", 0))  # no variants


# The server

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Server:
    """A server process and the connection to it. It runs until stop(), or the end of a with block.

    Replies gather in `inbox`, each as [address, *arguments], until wait() or take() removes them.
    """

    patience = 30  # seconds

    def __init__(self, *flags, address=None, command=(PROGRAM,), connect=True, **popen):
        """The address is a (host, port) pair for TCP, or the path of a local socket. By default any free port."""
        self.address = address or ("127.0.0.1", free_port())
        self.on_request = "--render-on-request" in flags
        self.secret = secrets.token_bytes(32)
        self.inbox, self.socket, self._received, self._token = [], None, b"", 0

        words = [*command, *self.transport_flags(), "--exit-when-stdin-closes", *flags]
        self.process = subprocess.Popen(map(str, words), stdin=subprocess.PIPE, bufsize=0, **popen)
        self.process.stdin.write(self.secret.hex().encode() + b"\n")
        if connect:
            self.connect()

    def __enter__(self): return self
    def __exit__(self, *_): self.stop()

    def transport_flags(self):
        return ["--uds", self.address] if isinstance(self.address, str) else ["--tcp", self.address[1]]

    def stop(self):
        """Lets the server shut down, and returns its exit code."""
        self.process.stdin.close()
        self.disconnect()
        return self.process.wait(self.patience)

    def dial(self):
        """A new socket to the server, which has 2 seconds to prove the secret."""
        deadline = time.monotonic() + self.patience
        while self.process.poll() is None and time.monotonic() < deadline:
            link = socket.socket(socket.AF_UNIX if isinstance(self.address, str) else socket.AF_INET)
            link.settimeout(self.patience)
            if link.connect_ex(self.address) == 0:
                if link.family == socket.AF_INET:
                    link.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return link
            link.close()
            time.sleep(0.005)
        raise ConnectionError("the server does not listen")

    def connect(self):
        self.socket, self._received = self.dial(), b""
        self.send("/zuzarader/auth", self.secret)

    def disconnect(self):
        if self.socket:
            self.socket.close()

    def send_packet(self, packet):
        """On the wire, each packet follows its length."""
        self.socket.settimeout(self.patience)
        self.socket.sendall(_sized(packet))

    def send(self, address, *arguments):
        self.send_packet(message(address, *arguments))

    def receive(self, timeout):
        """Waits at most so many seconds for something to arrive, and moves it into the inbox."""
        self.socket.settimeout(timeout)
        try:
            data = self.socket.recv(1 << 20)
        except (TimeoutError, BlockingIOError):
            return
        if not data:
            raise ConnectionError("the server closed the connection")
        data, at = self._received + data, 0
        while (end := at + 4 + int.from_bytes(data[at:at + 4], "big")) <= len(data):
            self.inbox += parse(data[at + 4:end])
            at = end
        self._received = data[at:]

    def take(self, *start):
        """Removes and returns the first reply that begins with the given address and arguments, or None."""
        for i, reply in enumerate(self.inbox):
            if tuple(reply[:len(start)]) == start:
                return self.inbox.pop(i)

    def wait(self, *start, render=True):
        """As take(), but waits. A server that renders on request answers most commands only inside a block, so
        blocks are rendered meanwhile, unless `render` is false."""
        deadline = time.monotonic() + self.patience
        while not (reply := self.take(*start)):
            if time.monotonic() > deadline:
                raise TimeoutError(f"no reply {start}; the latest were {self.inbox[-5:]}")
            if self.on_request and render:
                self.render(1)
            self.receive(0.002)
        return reply

    def ask(self, reply, address, *arguments, render=True):
        """Sends a message, and returns the arguments of the next reply with the given address."""
        self.send(address, *arguments)
        return self.wait(reply, render=render)[1:]

    def render(self, frames):
        """Has a server that renders on request compute so many frames, rounded up to whole blocks."""
        return self.ask("/zuzarader/render.reply", "/zuzarader/render", frames, render=False)[0]

    def sync(self):
        """Returns when the engine has performed all commands sent so far. File verbs have their own /done."""
        self._token += 1
        self.send("/sync", self._token)
        self.wait("/synced", self._token)

    def load(self, *definitions):
        for definition in definitions:
            self.send("/d_recv", definition.encode())
            self.wait("/done", "/d_recv")

    def start_recording(self, path, container="wav", bits=24):
        self._record("start", path, container, bits)

    def stop_recording(self):
        self._record("stop")

    def _record(self, verb, *arguments):
        address = "/zuzarader/record/" + verb
        succeeded, text = self.ask(address + ".reply", address, *arguments, render=False)
        if not succeeded:
            raise OSError(text)
