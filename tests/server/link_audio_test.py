"""Link Audio between two real servers, in a network of the module's own. Only a build with Link Audio runs it."""
import math
import os
import signal
import time

from clock_test import CLOCK, LOCAL, ask, setUpModule, tell  # the same network of its own, and the verbs
from harness import *

LANES = 48  # Input lane n is bus LANES + n: the first buses are the outputs, and there are as many as lanes.
FIRST = 32  # The first of the lanes that Link Audio inputs take, when the device has fewer channels.
BEATS_PER_SECOND = 2  # At 120 bpm.


def channels(server):
    """The channels that peers publish, as (peer name, channel name, peer id, channel id)."""
    count, *fields = ask(server, "audio/channels/get")
    return sorted(zip(fields[3::4], fields[1::4], fields[2::4], fields[0::4]))


def inputs(server):
    """The server's inputs, each as a dictionary of its 16 values."""
    names = ["peer", "channel", "lane", "rate", "channels", "waiting_ms", "state", "dropped", "lost", "received",
             "repeated", "latency", "silent_frames", "resets", "large_corrections", "drift_ppm"]
    count, *values = ask(server, "audio/inputs/get")
    return [dict(zip(names, values[16 * i:16 * i + 16])) for i in range(count)]


def tone(name, frequency, level, bus):
    definition = Definition(name)
    return definition.out(definition.ar("SinOsc", frequency, 0) * level, bus=bus)


def wall_seconds():
    return time.time() + 2208988800


def at_next_bar(servers, ahead):
    """For each server, the time of the first bar line after `ahead` seconds. All name one moment."""
    moment = Int64((wall_seconds() + ahead) * 1e6)
    times = []
    for server in servers:
        beat, = ask(server, "rpc/beat_at_time", moment, 4.0)
        bar = Int64(math.ceil(beat / 4) * 4 * 1e6)
        when, = ask(server, "rpc/time_at_beat", bar, 4.0)
        times.append(when / 1e6)
    return times


def onset(samples, threshold):
    """Where the samples first reach the threshold, to a fraction of a frame."""
    at = next(i for i, sample in enumerate(samples) if abs(sample) >= threshold)
    before, after = abs(samples[at - 1]), abs(samples[at])
    return at - 1 + (threshold - before) / (after - before)


def level(samples):
    """The peak of a sine, from its power."""
    return math.sqrt(2 * sum(sample * sample for sample in samples) / len(samples))


def frequency(samples):
    """From the first and last rising zero crossing, placed between samples."""
    crossings = [i + a / (a - b) for i, (a, b) in enumerate(zip(samples, samples[1:])) if a < 0 <= b]
    return (len(crossings) - 1) / (crossings[-1] - crossings[0]) * RATE


def largest_break(samples, hertz):
    """A sine obeys x[n-1] + x[n+1] = 2 cos(w) x[n]. The largest departure from that: a gap or a jump shows."""
    twice_cos = 2 * math.cos(2 * math.pi * hertz / RATE)
    return max(abs(a + c - twice_cos * b) for a, b, c in zip(samples, samples[1:], samples[2:]))


def hiccup(server, seconds=0.08):
    """Stops the server for a moment shorter than a pause it would notice, so that its driver then races to catch up."""
    os.kill(server.process.pid, signal.SIGSTOP)
    time.sleep(seconds)
    os.kill(server.process.pid, signal.SIGCONT)
    time.sleep(0.5)


class TwoServers(ServerTest):
    def join(self, name, *flags):
        server = self.start(*flags, mode=HEADLESS, transport="uds")
        tell(server, "peer_name/set", name)
        tell(server, "visibility", LOCAL)
        server.send("/zuzarader/clock/settled/wait", 0)
        server.wait("/zuzarader/clock/settled/wait.reply")
        return server

    def record(self, server, seconds):
        server.start_recording(server.path("heard.wav"), "wav", 32)
        time.sleep(seconds)
        server.stop_recording()
        return read_float_wav(server.path("heard.wav"))

    def test_a_channel_arrives_whole_on_the_grid_and_ends_with_its_peer(self):
        sender = self.join("sender")
        receiver = self.join("receiver", "-o", 3)
        wait_until(lambda: ask(receiver, "peers/count/get") == [1], "the peers to meet")

        # The list: what each peer publishes, by name, and the ids that Link gives them.
        tell(sender, "audio/publish/set", 1)
        self.assertEqual(ask(sender, "audio/sink/add", "drums", 0, 1), [1])
        wait_until(lambda: len(channels(receiver)) == 2, "two channels")
        (peer, main, peer_id, main_id), (_, drums, other_peer_id, drums_id) = channels(receiver)
        self.assertEqual([peer, main, drums], ["sender", "Main", "drums"])
        self.assertEqual(peer_id, other_peer_id)
        self.assertNotEqual(drums_id, main_id)
        for id in peer_id, drums_id, main_id:
            self.assertRegex(id, "^[0-9a-f]{16}$")
        self.assertEqual(channels(sender), [])
        tell(sender, "peer_name/set", "stage")
        wait_until(lambda: [entry[0] for entry in channels(receiver)] == ["stage", "stage"], "the new peer name")
        tell(sender, "audio/sink/remove", "drums")
        wait_until(lambda: [entry[1] for entry in channels(receiver)] == ["Main"], "the named channel to go")
        self.assertEqual(channels(receiver)[0][3], main_id, "Main keeps its id")

        # The sender plays 440 Hz on the left from now on, and 660 Hz on the right from a bar line. So does the
        # receiver on its third output, from the same bar line: the right side arrives one latency after it.
        sender.load(tone("left", 440, 0.5, 0), tone("right", 660, 0.25, 1))
        receiver.load(tone("mark", 660, 0.25, 2))
        sender.send("/s_new", "left", 1000, 0, 0)
        lane = ask(receiver, "audio/input/add", "stage", "Main")
        self.assertEqual(lane, [1, FIRST])
        self.assertEqual(ask(receiver, "audio/input/add", "stage", "Main"), lane, "the same channel, the same lanes")
        through = Definition("through")
        receiver.load(through.out(through.ar("In", LANES + FIRST), through.ar("In", LANES + FIRST + 1)))
        receiver.send("/s_new", "through", 1000, 0, 0)

        def delay_of_the_right_side(latency):
            sent_at, marked_at = at_next_bar([sender, receiver], 1.0)
            sender.send_packet(bundle(time_tag(sent_at), message("/s_new", "right", 1001, 0, 0)))
            receiver.send_packet(bundle(time_tag(marked_at), message("/s_new", "mark", 1001, 0, 0)))
            left, right, mark = self.record(receiver, marked_at - wall_seconds() + latency + 1.5)
            for server in sender, receiver:
                server.send("/n_free", 1001)
            return left, right, (onset(right, 0.1) - onset(mark, 0.1)) / RATE

        def running():
            """The input's figures, once it has run for a second without a glitch."""
            wait_until(lambda: inputs(receiver)[0]["state"] == 2, "the input to run")
            time.sleep(1)
            return inputs(receiver)[0]

        # Each server keeps its beats within 0.005 beat (2.5 ms) of Link's, so the two marks may be 5 ms apart.
        figures = running()
        hiccup(sender)
        *_, delay = delay_of_the_right_side(0.05)
        self.assertAlmostEqual(delay, 0.05, delta=0.005)
        self.assertEqual([figures[key] for key in ("peer", "channel", "lane", "rate", "channels", "state", "latency")],
                         ["stage", "Main", FIRST, RATE, 2, 2, f32(0.05)])
        self.assertAlmostEqual(figures["waiting_ms"], 50, delta=25)

        # A longer latency moves the input back on the grid, and rides out most stalls of a busy machine, so the sound
        # is checked there. A longer stall is heard as a gap, and that take is taken again: a fault that breaks the
        # sound breaks every take.
        self.assertEqual(ask(receiver, "audio/input/latency/set", "stage", "Main", 0.2, 7), [1, 7])
        self.assertEqual(ask(receiver, "audio/input/latency/set", "stage", "Main", 2.5), [0])
        self.assertEqual(ask(receiver, "audio/input/latency/set", "stage", "elsewhere", 0.1), [0])
        for take in range(3):
            before = running()
            left, right, later = delay_of_the_right_side(0.2)
            start = int(onset(left, 0.4))
            self.assertLess(start, RATE // 10, "the left side plays from the start")
            left = left[start + 100:]
            right = right[int(onset(right, 0.1)) + 100:]
            # Skipping a single frame would depart from the sine by about 0.02.
            breaks = max(largest_break(left, 440), largest_break(right, 660))
            if breaks < 2e-3 and inputs(receiver)[0]["silent_frames"] == before["silent_frames"]:
                break
            print(f"\ntake {take + 1} has a break of {breaks:.3f}")
        self.assertLess(breaks, 2e-3, "a break in every take")
        self.assertAlmostEqual(later, 0.2, delta=0.005)
        self.assertGreater(len(right), RATE)
        for samples, hertz, peak in (left, 440, 0.5), (right, 660, 0.25):
            self.assertAlmostEqual(level(samples), peak, delta=2e-4)
            # The input follows the drift of Link's clock against the audio clock, some ppm.
            self.assertAlmostEqual(frequency(samples), hertz, delta=hertz * 1e-4)

        [figures] = inputs(receiver)
        self.assertEqual([figures[key] for key in ("state", "latency")], [2, f32(0.2)])
        self.assertAlmostEqual(figures["waiting_ms"], 200, delta=25)
        self.assertEqual([figures[key] for key in ("dropped", "lost", "repeated")], [0, 0, 0])
        self.assertEqual(figures["silent_frames"], before["silent_frames"], "silence while we listened")
        self.assertGreater(figures["received"] - before["received"], 2.5 * RATE / 512)
        self.assertLess(abs(figures["drift_ppm"]), 250, "two clocks of one machine")
        print("\nlevels {:.5f} {:.5f}, heard at {:.4f} and {:.4f} Hz, largest step off the sine {:.1e},".format(
              level(left), level(right), frequency(left), frequency(right), breaks),
              f"latency {delay * 1000:.2f} ms then {later * 1000:.2f} ms, drift {figures['drift_ppm']} ppm,",
              f"{figures['received']} buffers, {figures['silent_frames']} silent frames, {figures['resets']} resets")

        # The peer leaves: its channel goes from the list, and the input falls silent.
        tell(sender, "visibility", 0)
        wait_until(lambda: channels(receiver) == [], "the channel to go")
        wait_until(lambda: ask(receiver, "peers/count/get") == [0], "the peer to go")
        time.sleep(0.2)
        left, right, _ = self.record(receiver, 0.5)
        self.assertEqual(set(left) | set(right), {0.0})
        [figures] = inputs(receiver)
        self.assertEqual([figures[key] for key in ("peer", "state")], ["stage", 3], "in trouble until it is removed")
        self.assertGreater(figures["silent_frames"], RATE // 2)
        tell(receiver, "audio/input/remove", "stage", "Main")
        self.assertEqual(inputs(receiver), [])


if __name__ == "__main__":
    main()
