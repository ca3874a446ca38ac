#!/usr/bin/env python3
"""What a request to render costs the server, thread by thread: processor time and sleeps for each request.

From the project's root, with a release build:
    python3 bench/requests.py [--requests N] [--rounds R] [empty churn notify]
empty   a request for one block, with nothing to play
churn   what the churn workload sends: a bundle of 48 notes of 50 ms, then a request for the 24 ms they start in, so
        that 100 notes sound at once
notify  the same for a client that has asked for notifications (`/notify 1`) and numbers its notes itself, so that each
        request brings back an `/n_go` and an `/n_end` for every note, 96 replies
The server renders on request for a client on TCP. The figures come from the kernel's counts for each thread
(/proc/PID/task/*/schedstat and status), taken before and after the requests; the best of the rounds counts.
"""
import argparse
import glob
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "server"))

from harness import Server, bundle, message  # noqa: E402
from zelkor import Definition  # noqa: E402

RATE, BLOCK = 48000, 64
NOTES_PER_REQUEST, NOTES_PER_SECOND = 48, 2000


def churn_voice():
    d = Definition("churn")
    envelope = d.ar("EnvGen", 1, 1, 0, 1, 2, 0, 2, -99, -99, 0.01, 0.005, 1, 0, 0, 0.045, 1, 0)
    return d.out(d.ar("SinOsc", d.control("freq", 440), 0) * envelope)


def threads(pid):
    """For each thread, by name: nanoseconds on a processor and voluntary switches (sleeps)."""
    found = {}
    for task in glob.glob(f"/proc/{pid}/task/*"):
        try:
            with open(task + "/comm") as file:
                name = file.read().strip()
            with open(task + "/schedstat") as file:
                nanoseconds = int(file.read().split()[0])
            with open(task + "/status") as file:
                sleeps = int(file.read().split("\nvoluntary_ctxt_switches:")[1].split()[0])
        except (OSError, IndexError):
            continue
        time, count = found.get(name, (0, 0))
        found[name] = (time + nanoseconds, count + sleeps)
    return found


class Requests:
    def __init__(self, server, kind):
        self.server, self.kind, self.note = server, kind, 0
        if kind == "notify":
            server.ask("/done", "/notify", 1)

    def one(self):
        if self.kind == "empty":
            return self.server.render(BLOCK)
        notes = []
        for _ in range(NOTES_PER_REQUEST):
            node = 1000 + self.note if self.kind == "notify" else -1
            notes.append(message("/s_new", "churn", node, 0, 0, "freq", 200 + 3.7 * (self.note % 500)))
            self.note += 1
        self.server.send_packet(bundle(1, *notes))
        rendered = self.server.render(NOTES_PER_REQUEST * RATE // NOTES_PER_SECOND)
        self.server.inbox.clear()
        return rendered


def measure(kind, requests):
    """Microseconds and sleeps for each request, for each thread that did anything."""
    with Server() as server:
        server.load(churn_voice())
        client = Requests(server, kind)
        for _ in range(50):
            client.one()
        before = threads(server.process.pid)
        for _ in range(requests):
            client.one()
        after = threads(server.process.pid)
    costs = {}
    for name, (nanoseconds, sleeps) in after.items():
        was = before.get(name, (0, 0))
        micros, slept = (nanoseconds - was[0]) / requests / 1000, (sleeps - was[1]) / requests
        if micros >= 0.05 or slept >= 0.01:
            costs[name] = (micros, slept)
    return costs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--requests", type=int, default=3000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("kinds", nargs="*", default=["empty", "churn"], metavar="KIND", help="empty, churn, notify")
    arguments = parser.parse_args()
    if unknown := set(arguments.kinds) - {"empty", "churn", "notify"}:
        parser.error(f"no such kind: {', '.join(sorted(unknown))}")
    for kind in arguments.kinds:
        rounds = [measure(kind, arguments.requests) for _ in range(arguments.rounds)]
        best = min(rounds, key=lambda costs: sum(micros for micros, _ in costs.values()))
        print(f"{kind}: {sum(micros for micros, _ in best.values()):.1f} us a request, all threads "
              f"(rounds: {', '.join(f'{sum(m for m, _ in r.values()):.1f}' for r in rounds)})")
        for name, (micros, slept) in sorted(best.items(), key=lambda item: -item[1][0]):
            print(f"  {name:18} {micros:8.2f} us  {slept:5.2f} sleeps")


if __name__ == "__main__":
    main()
