"""Runs the real executable for a test, on top of the example client (examples/zelkor.py).

    class Tone(ServerTest):
        def test_is_a_sine(self):
            server = self.start()
            tone = Definition("tone")
            left, right = server.play(tone.out(tone.ar("SinOsc", 440, 0)), 4800)

    if __name__ == "__main__":
        main()

Every server is stopped when its test ends, and fails that test if it exits badly or a sanitizer speaks. A module can be
run by hand: `python3 tests/server/NAME.py` uses build/release/zelkor, or what ZELKOR_BIN names.
"""
import array
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from unittest import main

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "examples"))

import zelkor
from zelkor import (AUDIO, CONTROL, DEMAND, NOW, PROGRAM, SCALAR, Definition, Double, Int64, Time, bundle, message,
                    parse, time_tag)

RATE, BLOCK = 48000, 64
ON_REQUEST, HEADLESS, DEVICE = "--render-on-request", "--headless", None
PATIENCE = 60

SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error:")


def wait_until(condition, what="the condition"):
    """Polls until the condition gives something true, and returns that."""
    deadline = time.monotonic() + PATIENCE
    while not (result := condition()):
        assert time.monotonic() < deadline, f"waited in vain for {what}"
        time.sleep(0.005)
    return result


def run(*words, **options):
    """Runs a tool that must succeed, and returns what it wrote to stdout."""
    done = subprocess.run(map(str, words), capture_output=True, timeout=PATIENCE, **options)
    assert done.returncode == 0, f"{words} gave {done.returncode}: {done.stderr}"
    return done.stdout


# Whether the server was built with a sanitizer, which makes it several times slower and keeps memory of its own.
SANITIZED = bool(re.search(b"lib[at]san", run("ldd", PROGRAM)))


def status_of(process):
    """The first word of each thing that the kernel tells about a process, by name."""
    with open(f"/proc/{process.pid}/status") as file:
        return dict(re.findall(r"^(\w+):\t *(\S+)", file.read(), re.MULTILINE))


def f32(value):
    """The value as it comes back from a 32-bit float."""
    return struct.unpack("f", struct.pack("f", value))[0]


def split_channels(data, channels):
    """Interleaved 32-bit floats as one list for each channel."""
    samples = array.array("f", data)
    return [samples[channel::channels].tolist() for channel in range(channels)]


def read_float_wav(path):
    """The channels of a 32-bit float WAV file that the server wrote."""
    with open(path, "rb") as file:
        data = file.read()
    channels, size = struct.unpack_from("<22xH16xI", data)
    return split_channels(data[44:44 + size], channels)


class Server(zelkor.Server):
    """A server with a folder of its own (`dir`), which is also its home, runtime and working folder.

    flags      follow the defaults (48 kHz, blocks of 64, two outputs, no input, no shared memory) and so override them
    mode       ON_REQUEST, HEADLESS or DEVICE
    transport  "tcp", "uds" or "pipe", or None when the flags name one; only a local socket crosses a network namespace
    env        variables to add, or to remove with None
    prefix     words put before the command, such as ["unshare", "-n"]; they must exec it
    connect    whether to wait for the boot and prove the secret
    exit_code  what the process must end with
    """

    patience = PATIENCE

    def __init__(self, *flags, mode=ON_REQUEST, transport="tcp", env=None, prefix=(), connect=True, exit_code=0):
        self._folder = tempfile.TemporaryDirectory(prefix="zelkor-")
        self.dir, self.transport, self.exit_code = self._folder.name, transport, exit_code

        # While this socket is bound no other test is given the port, and the server may still listen on it.
        self._reservation = socket.socket()
        self._reservation.bind(("127.0.0.1", 0))
        self._reservation.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.port = self._reservation.getsockname()[1]

        # With these options the sanitizer's stack trace wins over the server's own short crash report.
        variables = {"ASAN_OPTIONS": "handle_segv=2:handle_abort=2", **os.environ,
                     "XDG_DATA_HOME": self.dir, "XDG_RUNTIME_DIR": self.dir, "KV_SYNTHDEF_PATH": None,
                     **(env or {})}
        defaults = ["-u", 0, "-S", RATE, "-z", BLOCK, "-i", 0, "-o", 2, *([mode] if mode else [])]
        with open(self.path("server.log"), "wb") as log:
            super().__init__(*defaults, *flags, command=[*prefix, os.path.abspath(PROGRAM)], connect=False,
                             address=("127.0.0.1", self.port) if transport == "tcp" else self.path("commands.sock"),
                             env={name: str(value) for name, value in variables.items() if value is not None},
                             cwd=self.dir, stdout=log, stderr=log)
        if connect:
            try:
                self.wait_for_log("Compiled: ")
                if transport:
                    self.connect()
            except BaseException:
                self.close(check=False)
                raise

    def __exit__(self, failure, *_):
        self.close(check=failure is None)

    def transport_flags(self):
        return {"tcp": ["--tcp", self.port], None: []}.get(self.transport, [f"--{self.transport}", self.address])

    def close(self, check=True):
        """Stops the server, removes its folder, and fails unless it ended as it should. It may be called again."""
        if not os.path.exists(self.dir):
            return
        try:
            code = self.stop()
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = f"{self.process.wait()}, killed as it did not stop"
        log = self.log()
        self._reservation.close()
        self._folder.cleanup()
        if check:
            assert not SANITIZER_REPORT.search(log), f"a sanitizer spoke:\n{log[-20000:]}"
            assert code == self.exit_code, f"exit code {code}:\n{log[-4000:]}"

    def path(self, name):
        return os.path.join(self.dir, name)

    def log(self):
        with open(self.path("server.log"), errors="replace") as file:
            return file.read()

    def wait_for_log(self, text, count=1):
        """Waits until the log holds the text so many times."""
        deadline = time.monotonic() + PATIENCE
        while True:
            hopeless = self.process.poll() is not None or time.monotonic() > deadline
            log = self.log()
            if log.count(text) >= count:
                return
            assert not hopeless, f"{text!r} is not in the log:\n{log[-20000:]}"
            time.sleep(0.005)

    def reconnect(self):
        """Takes the place of the present client. The server turns newcomers away until it has seen that one go, and
        answers the new one only once the old connection's descriptor is closed."""
        def admitted():
            try:
                self.disconnect()
                self.connect()
                # Without a path this does nothing, and it is answered even while no blocks run.
                return self.ask("/zuzarader/record/start.reply", "/zuzarader/record/start", render=False)
            except ConnectionError:
                return False

        wait_until(admitted, "the server to admit a new client")

    def fill_buffer(self, number, samples, channels=1):
        """Allocates a buffer that holds the interleaved samples."""
        self.send("/b_alloc", number, len(samples) // channels, channels)
        self.wait("/done", "/b_alloc", number)
        for at in range(0, len(samples), 4096):
            piece = samples[at:at + 4096]
            self.send("/b_setn", number, at, len(piece), *map(float, piece))
            self.sync()

    def read_buffer(self, number):
        """The channels of a buffer."""
        self.send("/b_write", number, self.path("buffer.wav"), "wav", "float")
        self.wait("/done", "/b_write", number)
        return read_float_wav(self.path("buffer.wav"))

    def capture(self, frames, *packets):
        """Sends the packets (a block takes 32), renders on request, and returns the output channels."""
        self.start_recording(self.path("capture.wav"), "wav", 32)
        for packet in packets:
            self.send_packet(packet)
        self.render(frames)
        self.stop_recording()
        return read_float_wav(self.path("capture.wav"))

    def play(self, definition, frames):
        """Loads a definition, runs one synth of it from frame 0, frees it, and returns the output channels."""
        self.load(definition)
        channels = self.capture(frames, message("/s_new", definition.name, 1000, 0, 0))
        self.send("/g_freeAll", 0)
        self.sync()
        return channels


class ServerTest(unittest.TestCase):
    def start(self, *flags, **options):
        """A Server that is closed and checked when the test ends."""
        server = Server(*flags, **options)
        self.addCleanup(server.close)
        return server

    def folder(self):
        """A fresh folder that is removed when the test ends."""
        return self.enterContext(tempfile.TemporaryDirectory(prefix="zelkor-"))

    def assertClose(self, got, want, tolerance=1e-5):
        """Two sequences of samples have one length and differ nowhere by more than the tolerance."""
        self.assertEqual(len(got), len(want), "the lengths differ")
        for i, (a, b) in enumerate(zip(got, want)):
            if not abs(a - b) <= tolerance:
                self.fail(f"sample {i} is {a}, not {b}")
