"""Measures the server as a process: launch to first reply, idle load and memory, and empty blocks on request."""
import glob
import os
import re
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "server"))

from harness import BLOCK, HEADLESS, Server, status_of

LAUNCHES, IDLE_SECONDS, EMPTY_BLOCKS = 15, 5, 200_000


def cpu_seconds(server):
    """Of all its threads. Linux derives the clock of a process from its id."""
    return time.clock_gettime(~server.process.pid << 3 | 2)


def sleeps(server):
    """How often its threads have given up the processor."""
    total = 0
    for path in glob.glob(f"/proc/{server.process.pid}/task/*/status"):
        with open(path) as file:
            total += int(re.search(r"^voluntary_ctxt_switches:\s*(\d+)", file.read(), re.MULTILINE)[1])
    return total


def launch_seconds():
    began = time.perf_counter()
    with Server(mode=HEADLESS, connect=False) as server:
        # The client's own attempts to connect lie too far apart for this.
        while server.process.poll() is None and not server.socket:
            try:
                server.socket = socket.create_connection(server.address)
            except ConnectionRefusedError:
                time.sleep(0.0002)
        server.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        server.send("/zuzarader/auth", server.secret)
        server.ask("/status.reply", "/status")
        return time.perf_counter() - began


def report_launch():
    times = [1000 * launch_seconds() for _ in range(LAUNCHES)]
    print(f"launch to first reply: median {statistics.median(times):.1f} ms, from {min(times):.1f} to {max(times):.1f}")


def report_idle():
    with Server(mode=HEADLESS) as server:
        server.sync()
        before = cpu_seconds(server)
        time.sleep(IDLE_SECONDS)
        load = (cpu_seconds(server) - before) / IDLE_SECONDS
        print(f"idle and headless: {load:.2%} of a core, {int(status_of(server.process)['VmRSS']) / 1024:.1f} MiB resident")


def report_empty_blocks():
    with Server() as server:
        server.sync()
        cpu, slept = cpu_seconds(server), sleeps(server)
        server.render(EMPTY_BLOCKS * BLOCK)
        cpu, slept = cpu_seconds(server) - cpu, sleeps(server) - slept
        print(f"empty block on request: {1e6 * cpu / EMPTY_BLOCKS:.2f} us, {slept} sleeps in {EMPTY_BLOCKS} blocks")


if __name__ == "__main__":
    report_launch()
    report_idle()
    report_empty_blocks()
