"""A JACK server of the test's own, on the dummy back end, and the JACK tools run against it.

    jackd = self.enterContext(Jackd())            # or Jackd(rate=44100, period=96, start=False)
    server = self.start(mode=DEVICE, env=jackd.env)
    jackd.spawn("jack_metro", "-n", "metro", "-b", "240")

JACK keeps a table of at most eight servers in /dev/shm, and a killed one keeps its place. Importing this module
therefore gives the test process, and all that it starts, an empty /dev/shm of its own, and its own copy of the System V
semaphore that all JACK programs share. Import it before any thread runs.
"""

import array
import itertools
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

from mounts import mount_tmpfs

DEADLINE = 60.0

# Answers each line with the names of all ports; with none until the server is there.
_PORT_LISTER = """
import ctypes, itertools, json, sys
jack, client, no_start_server = ctypes.CDLL("libjack.so.0"), None, 1
jack.jack_client_open.restype = ctypes.c_void_p
jack.jack_get_ports.restype = ctypes.POINTER(ctypes.c_char_p)
for _ in sys.stdin:
    client = client or jack.jack_client_open(b"lister", no_start_server, None)
    names = client and jack.jack_get_ports(ctypes.c_void_p(client), None, None, ctypes.c_ulong(0))
    print(json.dumps([name.decode() for name in itertools.takewhile(bool, names or [])]), flush=True)
"""

# Answers each line with the number of cycles that the server has said were missed since this client came.
_XRUN_COUNTER = """
import ctypes, sys
jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
client, count = ctypes.c_void_p(jack.jack_client_open(b"xruns", 1, None)), 0
def counted(_):
    global count
    count += 1
    return 0
counter = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)(counted)
if not client or jack.jack_set_xrun_callback(client, counter, None) or jack.jack_activate(client):
    sys.exit("no client")
for _ in sys.stdin:
    print(count, flush=True)
"""


mount_tmpfs("/dev/shm")
# A client whose server has died cannot be closed safely, so nothing joins the threads that libjack started for it.
os.environ["TSAN_OPTIONS"] = f"{os.environ.get('TSAN_OPTIONS', '')} report_thread_leaks=0"
_numbers = itertools.count()


class Jackd:
    """`env` holds the variables that lead a program to this server and away from the machine's sound cards.

    The server runs synchronously with a long time-out: on a busy machine it waits for a late client rather than drop a
    period, so what one client plays reaches the next without gaps.
    """

    def __init__(self, start=True, **settings):
        self.name = f"test{next(_numbers)}"
        self.env = {"JACK_DEFAULT_SERVER": self.name, "JACK_NO_START_SERVER": "1", "JACK_NO_AUDIO_RESERVATION": "1",
                    "ALSA_CONFIG_PATH": os.devnull}
        self._server = self._lister = self._xrun_counter = None
        self._tools = []
        if start:
            self.start(**settings)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def start(self, rate=48000, period=256, inputs=2, outputs=2, connections=True, waits=True, realtime=False):
        """Starts the server, perhaps again, and returns when its ports are there. Without `connections` it refuses
        every client's request to connect its own ports, so that a device is listed but cannot be opened. Without
        `waits` it keeps time as a sound card would: a client late for a cycle makes the cycle a missed one. With
        `realtime` (as root) its threads and its clients' callbacks run at a real-time priority."""
        timing = ["-S", "-t", 5000] if waits else []
        self._server = self._popen("jackd", "-n", self.name, "-R" if realtime else "-r", *timing,
                                   *([] if connections else ["-a", "A"]),
                                   "-d", "dummy", "-r", rate, "-p", period, "-C", inputs, "-P", outputs)
        self._lister = self.spawn(sys.executable, "-c", _PORT_LISTER, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, bufsize=1)
        self.wait_for_port(f"system:playback_{outputs}" if outputs else f"system:capture_{inputs}")

    def stop(self, how=signal.SIGTERM):
        """Ends the server with a signal, and then the tools that were started against it."""
        if self._server:
            _end(self._server, how)
        for tool in self._tools:
            _end(tool, signal.SIGKILL)
        self._server, self._tools, self._xrun_counter = None, [], None

    def spawn(self, *command, **popen_arguments):
        """Starts a tool that runs until the server stops, at the latest."""
        self._tools.append(self._popen(*command, **popen_arguments))
        return self._tools[-1]

    def run(self, *command):
        """Runs a tool to its end and returns what it printed. libjack can hang in a client that closes just as another
        comes or goes, so a tool that overstays is run again."""
        for patience in 15, 30, DEADLINE:
            try:
                return subprocess.run([str(word) for word in command], env=os.environ | self.env, timeout=patience,
                                      stdin=subprocess.DEVNULL, capture_output=True, text=True).stdout
            except subprocess.TimeoutExpired:
                if patience == DEADLINE:
                    raise

    def ports(self):
        """Asked through one lasting client: a passing one that closes while the graph changes stalls the server."""
        self._lister.stdin.write("\n")
        return json.loads(self._lister.stdout.readline())

    def missed_cycles(self):
        """How many cycles the server has said were missed since the first call; it tells all its clients."""
        if not self._xrun_counter:
            self._xrun_counter = self.spawn(sys.executable, "-c", _XRUN_COUNTER, stdin=subprocess.PIPE,
                                            stdout=subprocess.PIPE, text=True, bufsize=1)
        self._xrun_counter.stdin.write("\n")
        return int(self._xrun_counter.stdout.readline())

    def wait_for_port(self, port):
        deadline = time.monotonic() + DEADLINE
        while port not in self.ports():
            if self._server.poll() is not None or time.monotonic() > deadline:
                raise TimeoutError(f"JACK has no port {port} (the server's exit code: {self._server.poll()})")
            time.sleep(0.05)

    def record(self, *ports, seconds=1):
        """What jack_rec hears on the ports: a list of floats for each. Its first frames are left out, since it begins
        before its connections have taken effect."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "heard.wav")
            self.run("jack_rec", "-f", path, "-d", seconds, "-b", 32, "-B", 1 << 20, *ports)
            raw = subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
        samples = array.array("f", raw)[4096 * len(ports):]
        return [list(samples[channel::len(ports)]) for channel in range(len(ports))]

    def _popen(self, *command, **arguments):
        quiet = {"stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        return subprocess.Popen([str(word) for word in command], env=os.environ | self.env, **(quiet | arguments))


def _end(process, how):
    process.send_signal(how)
    try:
        process.wait(timeout=2)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    for pipe in process.stdin, process.stdout, process.stderr:
        if pipe:
            pipe.close()
