"""The server idle and headless beside Csound and Pure Data idle: processor time and wake-ups a second.

    python3 bench/idle.py [--seconds S] [--rounds R] [--no-peers]

Each program runs alone for S seconds in its turn, round after round. The server is headless, with a client
connected and authenticated and nothing playing; Csound plays an empty orchestra to its null audio output, and Pure
Data an empty patch without sound, both at 48 kHz in blocks of 64. Processor time is over all of a program's threads,
from the kernel's count; wake-ups are the times its threads gave up the processor of their own accord.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "server"))

from harness import BLOCK, HEADLESS, RATE, Server

SETTLE_SECONDS = 1


def cpu_seconds(pid):
    """Of all its threads. Linux derives the clock of a process from its id."""
    return time.clock_gettime(~pid << 3 | 2)


def sleeps(pid):
    total = 0
    for path in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(path) as file:
                total += int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", file.read(), re.MULTILINE)[1])
        except FileNotFoundError:
            pass
    return total


def measure(pid, seconds):
    time.sleep(SETTLE_SECONDS)
    cpu, slept = cpu_seconds(pid), sleeps(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - cpu) / seconds, (sleeps(pid) - slept) / seconds


def server_idle(seconds):
    with Server(mode=HEADLESS) as server:
        server.sync()
        return measure(server.process.pid, seconds)


def peer_idle(command, seconds):
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return measure(process.pid, seconds)
    finally:
        process.kill()
        process.wait()


def csound_command(folder):
    path = os.path.join(folder, "idle.csd")
    with open(path, "w") as file:
        file.write("\n".join([
            "<CsoundSynthesizer>", "<CsOptions>", "-odac -+rtaudio=null -d -m0", "</CsOptions>", "<CsInstruments>",
            f"sr = {RATE}", f"ksmps = {BLOCK}", "nchnls = 2", "0dbfs = 1", "instr 1", "endin", "</CsInstruments>",
            "<CsScore>", "f 0 3600", "</CsScore>", "</CsoundSynthesizer>", ""]))
    return ["csound", path]


def pd_command(folder):
    path = os.path.join(folder, "idle.pd")
    with open(path, "w") as file:
        file.write("#N canvas 0 0 400 300 10;\n")
    return ["pd", "-nosound", "-nogui", "-nomidi", "-noprefs", "-r", str(RATE), "-blocksize", str(BLOCK), "-open", path]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-peers", action="store_true")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        programs = {"server": lambda: server_idle(options.seconds)}
        if not options.no_peers:
            if shutil.which("csound"):
                programs["Csound"] = lambda: peer_idle(csound_command(folder), options.seconds)
            if shutil.which("pd"):
                programs["Pure Data"] = lambda: peer_idle(pd_command(folder), options.seconds)
        for round in range(1, options.rounds + 1):
            for name, run in programs.items():
                load, wakes = run()
                print(f"round {round}: {name}: {load:.2%} of a core, {wakes:.0f} wake-ups a second", flush=True)


if __name__ == "__main__":
    main()
