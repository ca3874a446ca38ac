#!/usr/bin/env python3
"""Starts Zelkor and plays a short piece: through the audio device when there is one, else into a file.

Usage: demo.py [FILE.wav]     With a file name it always renders.
"""
import subprocess
import sys
import tempfile
import time

from zelkor import PROGRAM, Definition, Server, bundle, message, time_tag

RATE = 48000
BEAT = 0.56  # seconds
RING = 3.0   # for the last notes to ring out

ANY_NODE, HEAD, TAIL, ROOT_GROUP = -1, 0, 1, 0
FREE_WHEN_DONE = 2


def envelope(synth, *segments):
    """Runs from 0 through the (level, seconds, curvature) segments, then frees the synth."""
    no_node, curved = -99, 5
    points = [value for level, seconds, curvature in segments for value in (level, seconds, curved, curvature)]
    return synth.ar("EnvGen", 1, 1, 0, 1, FREE_WHEN_DONE, 0, len(segments), no_node, no_node, *points)


def place(synth, signal):
    """Sends a voice to the outputs. OffsetOut starts it on its bundle's own sample, even inside a block."""
    left, right = synth.ar("Pan2", signal, synth.control("pan", 0), synth.control("level", 0.1), outs=2)
    synth.ar("OffsetOut", 0, left, right, outs=0)
    return synth


def mallet():
    """A sine whose phase is bent by another, less and less."""
    synth = Definition("mallet")
    pitch, length = synth.control("pitch", 440), synth.control("length", 1)
    loudness = envelope(synth, (1, 0.004, 0), (0, length, -6))
    bend = synth.ar("SinOsc", pitch * 3, 0) * loudness * loudness * synth.control("bright", 1)
    return place(synth, synth.ar("SinOsc", pitch, bend) * loudness)


def pad():
    """Two saws slightly apart, under a filter that opens as they swell."""
    synth = Definition("pad")
    pitch, length = synth.control("pitch", 220), synth.control("length", 2)
    swell = envelope(synth, (1, length * 0.4, -2), (0, length, -2))
    saws = synth.ar("Saw", pitch * 0.998) + synth.ar("Saw", pitch * 1.002)
    return place(synth, synth.ar("LPF", saws, swell * 900 + 300) * swell)


def hall():
    """Replaces what the voices have put on the outputs, so it must run after them."""
    synth = Definition("hall")
    mix, size, damping = 0.3, 0.8, 0.5
    left, right = synth.ar("FreeVerb2", *synth.ar("In", 0, outs=2), mix, size, damping, outs=2)
    synth.ar("ReplaceOut", 0, left, right, outs=0)
    return synth


def note(instrument, key, **controls):
    """The message that plays a MIDI key."""
    controls["pitch"] = 440 * 2 ** ((key - 69) / 12)
    pairs = [item for name, value in controls.items() for item in (name, float(value))]
    return message("/s_new", instrument, ANY_NODE, HEAD, ROOT_GROUP, *pairs)


def score():
    """Yields (beat, message)."""
    bars = [  # bass, chord, tune
        (38, (57, 62, 64, 66), (78, 76, 74)),
        (35, (54, 59, 62, 66), (74, 73, 71)),
        (31, (55, 59, 62, 66), (71, 74, 78)),
        (33, (57, 61, 64, 67), (79, 78, 76)),
    ]
    for bar, (bass, chord, tune) in enumerate(bars):
        start = 4 * bar
        yield start, note("mallet", bass + 12, length=5 * BEAT, level=0.4, bright=0.4)
        for voice, key in enumerate(chord):
            yield start, note("pad", key, length=4 * BEAT, level=0.05, pan=voice / 2 - 0.75)
        for step, voice in enumerate((0, 2, 1, 3, 0, 2, 3, 1)):
            yield start + step / 2, note("mallet", chord[voice], length=1.2, level=0.17, pan=0.5 - step % 2)
        for beat, key in zip((0, 1.5, 3), tune):
            for echo, pan in enumerate((0, -0.7, 0.7)):
                yield start + beat + 0.75 * echo, note("mallet", key, length=2.2, level=0.4 / 3**echo, pan=pan)
    for step, key in enumerate((50, 57, 62, 66, 69, 74)):
        yield 16 + step / 8, note("mallet", key, length=RING, level=0.22, pan=step / 5 - 0.5, bright=0.7)


def schedule(server):
    """Sends the whole piece ahead of time, and returns how many seconds it will take."""
    server.load(mallet(), pad(), hall())
    server.send("/s_new", "hall", ANY_NODE, TAIL, ROOT_GROUP)

    lead = 0.3
    microseconds, = server.ask("/zuzarader/clock/time/now.reply", "/zuzarader/clock/time/now/get")
    events = list(score())
    for beat, event in events:
        server.send_packet(bundle(time_tag(microseconds / 1e6 + lead + beat * BEAT), event))
    return lead + max(beat for beat, _ in events) * BEAT + RING


def perform(path):
    """Renders into the file at `path`, or plays when that is None."""
    flags = ["-u", 0, "-i", 0, "-o", 2, "-D", 0] + (["--render-on-request", "-S", RATE] if path else [])
    with tempfile.TemporaryFile("w+") as log:
        try:
            with Server(*flags, stderr=log) as server:
                seconds = schedule(server)
                if path:
                    server.start_recording(path)
                    server.render(round(seconds * RATE))
                    server.stop_recording()
                else:
                    time.sleep(seconds)
                if failure := server.take("/fail"):
                    raise OSError(failure)
        except OSError as error:
            log.seek(0)
            sys.exit(f"{log.read()}\nThe demo failed: {error}")


def has_device():
    return "Active:" in subprocess.run([PROGRAM, "--list-devices"], capture_output=True, errors="replace").stdout


def main(path=None):
    if not path and has_device():
        print("Playing through the audio device...")
        return perform(None)
    if not path:
        path = "demo.wav"
        print("There is no audio device, so the piece goes into a file.")
    perform(path)
    print(f"Rendered {path}.")


if __name__ == "__main__":
    main(*sys.argv[1:2])
