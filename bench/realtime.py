"""The server in real time on a JACK server of its own: what a block costs when it comes from the device, against the
same block rendered back to back on request, and how many cycles JACK says were missed.

    python3 bench/realtime.py [--voices N] [--seconds S] [--hogs H] [--rounds R] [--pd [--pd-voices N]] [--split]

JACK runs on its dummy back end at 48 kHz in periods of 64 frames, in real time (SCHED_FIFO, as root) and without
waiting for late clients, as it would drive a sound card. The patch is the sines workload's voice: `SinOsc` times a
constant on one bus. `--hogs` starts that many busy loops beside it, for a loaded machine. `--pd` plays the same number
of `osc~` voices in Pure Data (the Debian package puredata-core) on the same JACK server, for comparison.

A block's cost is the processor time of the thread that ran it, from the kernel's count for each thread: for the device,
that of JACK's callback thread in the server divided by the cycles in the run; back to back, that of the whole server
rendering as many blocks on request in large requests, divided by the blocks.

`--split` then samples the callback thread with perf for a few seconds more and shares its cost out: the engine's
blocks, the rest of the server's callback, the device library around it, and the rest (libjack and the kernel: the
wait for the cycle and the switches to and from the thread). Sampling slows the thread a little; the shares hold.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "server"))

from jack import Jackd  # first: it gives this process a /dev/shm of its own
from harness import BLOCK, DEVICE, ON_REQUEST, RATE, Definition, Server

PERIOD = 64
NODES = ("-n", 32768)


def thread_times(pid):
    """Processor time of each of the process's threads, in seconds, by thread id."""
    times = {}
    for path in glob.glob(f"/proc/{pid}/task/*/schedstat"):
        try:
            with open(path) as file:
                times[path.split("/")[-2]] = int(file.read().split()[0]) / 1e9
        except FileNotFoundError:
            pass
    return times


def process_seconds(pid):
    return time.clock_gettime(~pid << 3 | 2)


def sines(voices):
    definition = Definition("voice")
    definition.out(definition.ar("SinOsc", definition.control("frequency", 440), 0) * 0.001)
    return definition


def start_voices(server, voices):
    """Returns when they all sound: a few at a time, so that none is refused for want of room."""
    server.load(sines(voices))
    for voice in range(voices):
        server.send("/s_new", "voice", -1, 0, 0, "frequency", 100 + 3.7 * voice)
        if voice % 25 == 24:
            server.sync()
    server.sync()
    synths = server.ask("/status.reply", "/status")[2]
    assert synths == voices, f"{synths} of {voices} voices sound"


class Hogs:
    def __init__(self, count):
        self.processes = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(count)]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for process in self.processes:
            process.kill()
            process.wait()


def busiest_thread_cost(pid, seconds):
    """Seconds of processor time a cycle on the process's busiest thread during the run, and that thread's id."""
    before, began = thread_times(pid), time.monotonic()
    time.sleep(seconds)
    after, elapsed = thread_times(pid), time.monotonic() - began
    busiest = max(after, key=lambda tid: after[tid] - before.get(tid, 0))
    return (after[busiest] - before.get(busiest, 0)) / (elapsed * RATE / PERIOD), busiest


# What the samples of the callback thread are shared out by: each sample goes to the first of these in its stack.
PARTS = (("the engine's blocks", "zelkor::coreTick"),
         ("the rest of the server's callback", "zelkor::ZuzaraderProcessor::process"),
         ("the device library", "juce::JackAudioIODevice::processCallback"))


def shares(tid, seconds):
    """The share of each of PARTS in the thread's samples, and of the rest."""
    with tempfile.TemporaryDirectory() as folder:
        data = os.path.join(folder, "perf.data")
        subprocess.run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "--call-graph", "dwarf,16384",
                        "-t", tid, "-o", data, "--", "sleep", str(seconds)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        report = subprocess.run(["perf", "script", "-i", data, "-F", "ip,sym"], check=True, capture_output=True,
                                text=True).stdout
    counts, total = [0] * (len(PARTS) + 1), 0
    for sample in report.split("\n\n"):
        if not sample.strip():
            continue
        total += 1
        part = next((index for index, (_, symbol) in enumerate(PARTS) if symbol in sample), len(PARTS))
        counts[part] += 1
    return [count / max(total, 1) for count in counts]


def from_the_device(jackd, voices, seconds, hogs, split=False):
    with Server(*NODES, mode=DEVICE, env=jackd.env) as server:
        start_voices(server, voices)
        time.sleep(1)
        with Hogs(hogs):
            missed = jackd.missed_cycles()
            cost, tid = busiest_thread_cost(server.process.pid, seconds)
            missed = jackd.missed_cycles() - missed
            split = shares(tid, min(seconds, 4)) if split else None
    return cost, missed, split


def back_to_back(voices, seconds):
    with Server(*NODES, mode=ON_REQUEST) as server:
        start_voices(server, voices)
        server.render(RATE)
        blocks = int(seconds * RATE / BLOCK)
        before = process_seconds(server.process.pid)
        server.render(blocks * BLOCK)
        return (process_seconds(server.process.pid) - before) / blocks


def in_pure_data(jackd, voices, seconds, hogs, in_callback):
    with tempfile.TemporaryDirectory() as folder:
        patch = os.path.join(folder, "voices.pd")
        boxes = ["#N canvas 0 0 400 300 12;", "#X obj 0 0 dac~;", "#X obj 0 0 loadbang;", "#X msg 0 0 \\; pd dsp 1;"]
        wires = ["#X connect 1 0 2 0;"]
        for voice in range(voices):
            boxes += [f"#X obj 0 0 osc~ {100 + 3.7 * voice};", "#X obj 0 0 *~ 0.001;"]
            wires += [f"#X connect {len(boxes) - 2} 0 {len(boxes) - 1} 0;", f"#X connect {len(boxes) - 1} 0 0 0;"]
        with open(patch, "w") as file:
            file.write("\n".join(boxes + wires) + "\n")
        command = ["pd", "-nogui", "-jack", "-nojackconnect", "-r", str(RATE), "-blocksize", str(PERIOD),
                   *(["-callback"] if in_callback else []), "-open", patch]
        pd = subprocess.Popen(command, env=os.environ | jackd.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        try:
            jackd.wait_for_port("pure_data:output_1")
            time.sleep(2)
            with Hogs(hogs):
                missed = jackd.missed_cycles()
                cost, _ = busiest_thread_cost(pd.pid, seconds)
                missed = jackd.missed_cycles() - missed
        finally:
            pd.terminate()
            pd.wait()
    return cost, missed


def main():
    options = argparse.ArgumentParser()
    options.add_argument("--voices", type=int, default=1000)
    options.add_argument("--seconds", type=float, default=10)
    options.add_argument("--hogs", type=int, default=0)
    options.add_argument("--rounds", type=int, default=3)
    options.add_argument("--pd", action="store_true")
    options.add_argument("--pd-voices", type=int, help="for Pure Data, if not as many as for the server")
    options.add_argument("--split", action="store_true", help="share the callback thread's cost out, from perf")
    options.add_argument("--pd-callback", action="store_true", help="Pure Data computes in JACK's callback, as the "
                         "server does, not ahead in a buffer of its own")
    arguments = options.parse_args()

    budget = PERIOD / RATE
    for round_ in range(arguments.rounds):
        with Jackd(period=PERIOD, waits=False, realtime=True) as jackd:
            jackd.missed_cycles()
            device, missed, split = from_the_device(jackd, arguments.voices, arguments.seconds, arguments.hogs,
                                                    arguments.split)
            ondemand = back_to_back(arguments.voices, arguments.seconds)
            line = (f"round {round_ + 1}: {arguments.voices} voices, {arguments.hogs} hogs: from the device "
                    f"{device * 1e6:.1f} us a block ({device / budget:.0%} of the period), back to back "
                    f"{ondemand * 1e6:.1f} us, ratio {device / ondemand:.2f}; missed {missed} in {arguments.seconds:g} s")
            if split:
                line += "".join(f"; {name} {share:.0%} ({share * device * 1e6:.1f} us)"
                                for name, share in zip([name for name, _ in PARTS] + ["the rest"], split))
            if arguments.pd:
                pd_voices = arguments.pd_voices or arguments.voices
                pd_cost, pd_missed = in_pure_data(jackd, pd_voices, arguments.seconds, arguments.hogs,
                                                 arguments.pd_callback)
                line += (f"; Pure Data, {pd_voices} voices: {pd_cost * 1e6:.1f} us a block ({pd_cost / budget:.0%}), "
                         f"missed {pd_missed}")
        print(line, flush=True)


if __name__ == "__main__":
    main()
