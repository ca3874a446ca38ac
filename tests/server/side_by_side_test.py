"""Synths of one definition that run side by side give the bits, replies and endings of synths run one after another.

Each case plays twice, with the same commands: once with every synth of one definition, so that neighbours may run side
by side, and once with each synth of a definition of its own, alike in all but the name, so that none does."""
import random
import struct

from harness import *

VOICES = 11  # a run of eight and one of three


def noise(d):
    centre = d.kr("MulAdd", d.kr("SinOsc", d.control("lfo", 1), 0), d.control("depth", 300), d.control("freq", 900))
    return d.ar("BPF", d.ar("WhiteNoise"), centre, 0.2) * 0.1


def pink(d):
    """Pink noise straight into a resonant band-pass, which takes the noise's lanes as they come."""
    centre = d.kr("MulAdd", d.kr("LFTri", d.control("lfo", 1), 0), d.control("depth", 300), d.control("freq", 900))
    return d.ar("Resonz", d.ar("PinkNoise"), centre, 0.1) * 0.05


def voice(d):
    cutoff = d.kr("MulAdd", d.kr("SinOsc", d.control("lfo", 1), 0), 1000, d.control("freq", 1500))
    low = d.ar("RLPF", d.ar("Saw", d.control("pitch", 220)), cutoff, 1 / 3)
    return d.ar("Pan2", low * d.ar("Line", 1, 0, 0.2, 0), d.control("pan", 0), 0.1, outs=2)


def pulse_voice(d):
    """A pulse whose width wanders from block to block, filtered and panned."""
    width = d.control("width", 0.3) + d.kr("SinOsc", d.control("lfo", 1), 0) * 0.05
    low = d.ar("RLPF", d.ar("Pulse", d.control("pitch", 220), width), d.control("freq", 1500), 0.4)
    return d.ar("Pan2", low * d.ar("Line", 1, 0, 0.2, 0), d.control("pan", 0), 0.1, outs=2)


def poles(d):
    """A saw through the one-pole recursions, a coefficient that wanders from block to block, some of them negative."""
    coefficient = d.control("coef", 0.5) + d.kr("SinOsc", d.control("lfo", 1), 0) * 0.05
    smooth = d.ar("LeakDC", d.ar("OnePole", d.ar("Saw", d.control("pitch", 220)), coefficient), 0.995)
    lag = d.ar("Lag", smooth, d.control("len", 1) * 0.0005)
    decays = d.ar("Decay", lag, 0.002) + d.ar("Decay2", lag, 0.001, 0.004) + d.ar("Integrator", lag, coefficient)
    return d.ar("Pan2", decays * 0.02, d.control("pan", 0), 1, outs=2)


def ladders(d):
    """A saw through the ladder, its feedback held in some synths and wandering in others, and one reset throughout."""
    feedback = d.control("gain", 1) + d.kr("SinOsc", d.control("lfo", 1), 0) * d.control("swing", 0)
    low = d.ar("MoogFF", d.ar("Saw", d.control("pitch", 220)), d.control("freq", 900), feedback, d.control("reset", 0))
    return d.ar("Pan2", low * 0.1, d.control("pan", 0), 1, outs=2)


def envelope(d, action):
    """Rises in 1 ms and falls in `len` times 4 ms, then carries out the done action."""
    return d.ar("EnvGen", 1, 1, 0, d.control("len", 1), action, 0, 2, -99, -99, 1, 0.001, 1, 0, 0, 0.004, 1, 0)


def band(d, source):
    return d.ar("BPF", source, d.control("freq", 900), 0.3)


CASES = {
    "noise": lambda d: d.out(noise(d)),
    "pink noise": lambda d: d.out(pink(d)),
    # Two units that draw: the pink noise, whose kind has lanes, draws synth after synth beside the ramp noise.
    "pink noise swept by a ramp noise": lambda d: d.out(
        d.ar("BPF", d.ar("PinkNoise"), d.kr("MulAdd", d.kr("LFNoise1", 3), 300, 900), 0.3) * 0.1),
    "voices": lambda d: d.out(*voice(d)),
    "pulses": lambda d: d.out(*pulse_voice(d)),
    "one-poles": lambda d: d.out(*poles(d)),
    "ending itself": lambda d: d.out(noise(d) * envelope(d, 2)),
    # A control names the done action: some end only themselves, some the node before, some the one after.
    "ending neighbours": lambda d: d.out(band(d, d.ar("Saw", 300)) * d.ar("Line", 1, 0, d.control("len", 0.01),
                                                                          d.control("action", 2))),
    "ending the next": lambda d: d.out(noise(d) * envelope(d, 4)),
    "pausing itself": lambda d: d.out(noise(d) * envelope(d, 1)),
    # Neighbours pause in one block, the one from the first line and the next from the second: the clients must hear
    # of them in the synths' order.
    "two that pause": lambda d: d.out(band(d, d.ar("Saw", 200)) * d.ar("Line", 1, 0, d.control("len", 1), 1)
                                      * d.ar("Line", 1, 0, d.control("len2", 1), 1)),
    # Each reads the bus that the ones before it wrote.
    "reading a bus": lambda d: d.out(band(d, d.ar("WhiteNoise") + d.ar("In", 16) * 0.9), bus=16),
    "two writers": lambda d: d.out(noise(d)).out(band(d, d.ar("Saw", d.control("pitch", 220)))),
    "two generators": lambda d: d.out(band(d, d.ar("WhiteNoise") - d.ar("WhiteNoise"))),
    # The writer computes the product of the two signals, each synth's from the buffers of its own lane.
    "a sine times a filter": lambda d: d.out(d.ar("SinOsc", d.control("pitch", 220), 0) * band(d, d.ar("Saw", 300))),
}

def unary(d, source, op):
    return d.unit("UnaryOpUGen", source.rate, source, special=op)


def pitched(d):
    """A voice as a client writes one: a note number, a falling cutoff and an envelope that ends the synth."""
    pitch = unary(d, d.control("note", 57), 17)  # a note number to a frequency
    sweep = d.kr("XLine", d.control("top", 4000), 300, d.control("len", 1) * 0.05, 0)
    low = d.ar("RLPF", d.ar("Saw", pitch), sweep, 0.3)
    gate = d.kr("Line", 1, -1, d.control("len", 1) * 0.04, 0) + d.control("gate", 1) - 1
    level = d.kr("Linen", gate, 0.003, 0.5, 0.01, d.control("action", 2))
    # tanh and then softclip; abs and then squared
    shaped = unary(d, unary(d, low * 3, 36), 43) * 0.5 + unary(d, unary(d, low, 5), 12) * 0.2
    return d.ar("Pan2", shaped * level * unary(d, d.control("db", -6), 21), d.control("pan", 0), 0.1, outs=2)


def shapes(d):
    """The oscillators that compute their wave from a phase, mixed, bounded and filtered."""
    f = d.control("pitch", 220)
    a = d.ar("LFSaw", f, 0) + d.ar("LFTri", f * 1.5, 0) + d.ar("LFPulse", f * 0.5, 0, 0.3) + d.ar("LFPar", f * 2, 0)
    b = d.ar("LFCub", f * 3, 0) + d.ar("VarSaw", f * 0.75, 0, 0.2) + d.ar("SyncSaw", f, f * 2.3)
    c = d.ar("Impulse", f * 0.25, 0) + d.ar("Pulse", f, 0.3) + d.ar("Blip", f * 1.01, 8)
    wobble = d.kr("LFTri", d.control("lfo", 1), 0) * 0.4
    mixed = d.ar("Clip", a, -1, 1) + d.ar("Fold", b, -0.8, wobble + 0.8) + d.ar("Wrap", c, -1, 1)
    cutoff = d.kr("Lag", d.kr("LFPulse", d.control("lfo", 1), 0, 0.5) * 2000 + d.control("freq", 900), 0.05)
    low = d.ar("RLPF", mixed, cutoff, 0.4)
    return d.ar("LinPan2", d.ar("LeakDC", low, 0.995) * 0.05, d.kr("LFSaw", d.control("lfo", 1), 0), 1, outs=2)


def filters(d):
    """The one- and two-sample filters, the lags and the decays, on a saw and on impulses."""
    saw = d.ar("Saw", d.control("pitch", 220))
    clicks = d.ar("Impulse", d.control("lfo", 1) * 7, 0)
    smooth = d.ar("OnePole", saw, 0.7) + d.ar("OneZero", saw, 0.4) + d.ar("LPZ1", saw) + d.ar("LPZ2", saw)
    edges = d.ar("HPZ1", saw) + d.ar("HPZ2", saw) + d.ar("BPZ2", saw) + d.ar("BRZ2", saw) + d.ar("Slope", saw) * 0.001
    late = d.ar("Delay1", saw) + d.ar("Delay2", saw) + d.ar("Median", 3, saw)
    decays = d.ar("Decay", clicks, 0.05) + d.ar("Decay2", clicks, 0.005, 0.08) + d.ar("Integrator", clicks, 0.99) * 0.1
    step = d.kr("LFPulse", d.control("lfo", 1) * 3, 0, 0.5) * 1000 + d.control("freq", 900)
    lags = (d.kr("Lag2", step, 0.02) + d.kr("Lag3", step, 0.03) + d.kr("LagUD", step, 0.01, 0.1)
            + d.kr("Lag2UD", step, 0.01, 0.1) + d.kr("Lag3UD", step, 0.01, 0.1) + d.kr("Ramp", step, 0.05)
            + d.kr("VarLag", step, 0.05, step) + d.kr("Slew", step, 20000, 5000)) * 0.125
    low = d.ar("RLPF", smooth + edges + late, lags, 0.3) + d.ar("BPF", decays, step, 0.5)
    return d.ar("Balance2", low * 0.05, d.ar("LeakDC", low, 0.99) * 0.05, d.kr("LFCub", d.control("lfo", 1), 0), 1,
                outs=2)


def triggers(d):
    """Counters, latches, timers and ramps driven by impulses, choosing and bounding a voice's pitch and level."""
    f = d.control("pitch", 220)
    tick = d.ar("Impulse", d.control("lfo", 1) * 11, 0)
    slow = d.kr("Impulse", d.control("lfo", 1) * 3, 0)
    count = d.ar("PulseCount", tick, d.ar("PulseDivider", tick, 5, 0))
    step = d.ar("Stepper", tick, 0, 0, 7, 2, 1)
    chosen = d.kr("Select", d.kr("A2K", step) * 0.5, f, f * 1.25, f * 1.5, f * 2)
    held = d.ar("Latch", d.ar("LFSaw", 0.7, 0), d.ar("Trig", tick, 0.01)) + d.ar("Gate", d.ar("LFTri", 2, 0), count - 2)
    flips = d.ar("ToggleFF", tick) + d.ar("SetResetFF", tick, d.ar("TDelay", tick, 0.03)) + d.ar("Trig1", tick, 0.02)
    times = d.ar("Timer", tick) + d.ar("Sweep", tick, 2) + d.ar("Phasor", tick, 0.001, 0, 1, 0) * 0.5
    marks = (d.kr("Peak", held, slow) + d.kr("RunningMax", held, slow) + d.kr("RunningMin", held, slow)
             + d.kr("PeakFollower", held, 0.99) + d.kr("MostChange", held, flips) + d.kr("LeastChange", held, times)
             + d.kr("LastValue", held, 0.1) + d.kr("T2K", tick) + d.kr("Schmidt", held, -0.2, 0.2))
    tests = d.ar("InRange", held, -0.5, 0.5) + d.ar("InRect", held, flips, -0.5, 0, 0.5, 1) + d.ar("T2A", slow, 3)
    level = d.ar("K2A", d.kr("LinExp", marks, -3, 12, 0.02, 0.2)) * d.kr("AmpComp", chosen, 220, 0.3) \
        * d.ar("DC", 0.5) * d.kr("AmpCompA", chosen, 100, 0.3, 1) + d.kr("ModDif", marks, 2, 5) * 0.001
    tone = d.ar("RLPF", d.ar("Saw", chosen) + tests * 0.1 + flips * 0.05, d.kr("Unwrap", marks, -8, 8) * 200 + 900, 0.5)
    return d.ar("XFade2", tone * level, d.ar("LinXFade2", tone, held, times - 1) * level, held, 1)


def fading(d):
    """A tone that dies away, followed, squashed and spread, which ends in the done action that a control names once it
    has been silent for a while."""
    tone = d.ar("RLPF", d.ar("Saw", d.control("pitch", 220)), d.control("freq", 900), 0.3)
    fall = d.ar("XLine", 1, 0.00001, d.control("len", 1) * 0.012, 0)
    bump = d.kr("LFGauss", d.control("len", 1) * 0.02, 0.3, 0, 0, 0)
    level = d.kr("Amplitude", tone, 0.01, 0.1) + d.kr("Done", fall) * 0.5 + bump * 0.2
    squashed = d.ar("Compander", tone * fall, tone * fall, 0.2, 1, 0.5, 0.002, 0.05) * level
    d.ar("DetectSilence", squashed, 0.0001, 0.01, d.control("action", 2))
    w, x, y = d.ar("PanB2", squashed, d.kr("LFSaw", d.control("lfo", 1), 0), 1, outs=3)
    left, right = d.ar("DecodeB2", w, x, y, 0.5, outs=2)
    around = d.ar("PanAz", squashed, d.kr("LFTri", d.control("lfo", 1), 0), 1, 2, 0.5, outs=2)
    return left + around[0], right + around[1]


# Each draws from the generator in its own way; a number drawn when the synth starts takes no draw from its blocks.
DRAWERS = {
    "LFNoise0": lambda d: d.kr("LFNoise0", 13), "LFNoise1": lambda d: d.kr("LFNoise1", 7),
    "LFNoise2": lambda d: d.ar("LFNoise2", 300), "LFClipNoise": lambda d: d.kr("LFClipNoise", 5),
    "LFDNoise0": lambda d: d.ar("LFDNoise0", 500), "LFDNoise1": lambda d: d.kr("LFDNoise1", 9),
    "LFDNoise3": lambda d: d.ar("LFDNoise3", 400), "LFDClipNoise": lambda d: d.kr("LFDClipNoise", 6),
    "ClipNoise": lambda d: d.ar("ClipNoise"), "GrayNoise": lambda d: d.ar("GrayNoise"),
    "PinkNoise": lambda d: d.ar("PinkNoise"), "BrownNoise": lambda d: d.ar("BrownNoise"),
    "Dust": lambda d: d.ar("Dust", 400), "Dust2": lambda d: d.ar("Dust2", 300),
    "TRand": lambda d: d.kr("TRand", -1, 1, d.kr("Impulse", 20, 0)),
    "TExpRand": lambda d: d.ar("TExpRand", 0.1, 1, d.ar("Impulse", 30, 0)),
    "TIRand": lambda d: d.kr("TIRand", -3, 3, d.kr("Impulse", 15, 0)) * 0.3,
    "CoinGate": lambda d: d.ar("CoinGate", 0.5, d.ar("Impulse", 200, 0)),
    "TWindex": lambda d: d.kr("TWindex", d.kr("Impulse", 10, 0), 1, 0.2, 0.5, 0.3) - 1,
    # A ball dropped on a floor that jumps up and down bounces, and draws the jitter of each bounce.
    "Ball": lambda d: d.ar("Ball", d.ar("LFPulse", 40, 0, 0.5) * 0.5, 10, 0.1, 0.0001),
    "TBall": lambda d: d.ar("TBall", d.ar("LFPulse", 30, 0, 0.5) * 0.3, 10, 0.2, 0.0001),
    "Gendy1": lambda d: d.ar("Gendy1", 1, 1, 1, 1, 300, 600, 0.5, 0.5, 12, 12) * 0.3,
    "Gendy2": lambda d: d.ar("Gendy2", 2, 3, 0.5, 0.5, 200, 400, 0.3, 0.3, 8, 6, 1.17, 0.31) * 0.3,
    "Gendy3": lambda d: d.ar("Gendy3", 1, 4, 0.5, 0.5, 440, 0.5, 0.5, 10, 10) * 0.3,
    "PitchShift": lambda d: d.ar("PitchShift", d.ar("LFTri", 330, 0), 0.05, 1.5, 0.1, 0.01),
    **{f"random operator {op}": lambda d, op=op: unary(d, d.ar("DC", 0.5), op) for op in (37, 38, 39, 40, 41, 44)},
}


def drawing(d, drawer):
    at_start = d.ir("Rand", 0.5, 1) * d.ir("IRand", 1, 4) + d.ir("ExpRand", 0.1, 1) + d.ir("LinRand", 0, 1, 1) \
        + d.ir("NRand", 0, 1, 3)
    pitch = d.control("pitch", 220) * at_start
    return band(d, d.ar("Saw", pitch) * 0.3 + DRAWERS[drawer](d)) * 0.3


def drawing_before_filters(d):
    pink = d.ar("PinkNoise") * d.ar("LFDNoise3", 200)
    impulses = d.ar("Dust", 300) + d.ar("WhiteNoise") * d.kr("LFNoise0", 9) * 0.01
    centre = d.kr("LFNoise1", d.control("lfo", 1)) * 400 + d.control("freq", 900)
    return d.ar("Ringz", impulses, centre, 0.05) * 0.1 + band(d, pink)


def sharing(d):
    at = d.ar("Phasor", 0, 1, 0, 4096, 0)
    echoed = band(d, d.ar("Saw", d.control("pitch", 220)) * 0.2 + d.ar("BufRd", 0, at, 1, 1) * 0.7)
    d.ar("BufWr", 0, at, 1, echoed)
    return echoed


def delays(d):
    """A saw through delays, combs and allpasses of each interpolation, their times held, one of them at 0, swept at
    control rate and moved at audio rate."""
    saw = d.ar("Saw", d.control("pitch", 220))
    sweep = d.kr("SinOsc", d.control("lfo", 1), 0) * 0.002 + 0.005
    wobble = d.ar("LFTri", d.control("lfo", 1) * 3, 0) * 0.001 + 0.004
    late = d.ar("DelayN", saw, 0.01, 0) + d.ar("DelayN", saw, 0.01, 0.003) + d.ar("DelayL", saw, 0.01, sweep) \
        + d.ar("DelayC", saw, 0.01, wobble)
    combs = d.ar("CombN", saw, 0.01, 0.004, 0.1) + d.ar("CombL", saw, 0.01, sweep, 0.2) \
        + d.ar("CombC", saw, 0.01, wobble, -0.1) + d.ar("CombC", saw, 0.01, sweep, d.control("len", 1) * -0.2)
    passes = d.ar("AllpassN", combs, 0.01, 0.002, 0.1)
    passes = d.ar("AllpassC", d.ar("AllpassL", passes, 0.01, sweep, 0.1), 0.02, wobble, d.control("len", 1) * 0.05)
    return d.ar("Pan2", (late + passes) * 0.05, d.control("pan", 0), 1, outs=2)


def drawing_around_a_comb(d):
    """Two kinds draw, and between them a comb whose time a control-rate sine sweeps: its kernel only joins, so it
    plays synth after synth there and each synth takes its draws in turn, while the filter after them runs in lanes."""
    sweep = d.kr("SinOsc", d.control("lfo", 1), 0) * 0.002 + 0.005
    combed = d.ar("CombC", d.ar("Dust", 300), 0.01, sweep, d.control("len", 1) * 0.1)
    return band(d, combed + d.ar("WhiteNoise") * 0.1)


def banks(d):
    """Noise and clicks into banks of resonators, beside a bank of sines, then filtered."""
    f = d.control("pitch", 220)
    ringing = d.ar("Klank", d.ar("WhiteNoise") * 0.02 + d.ar("Impulse", d.control("lfo", 1) * 5, 0), f * 0.01, 30,
                   d.control("len", 1) * 0.3, 1, 1, 0.5, 2.7, 0.5, 1, 4.1, 0.3, 0.7, 6.3, 0.2, 0.3, 9.2, 0.1, 0.2)
    two = d.ar("Klank", d.ar("Impulse", f * 0.05, 0), 1, 0, 1, f * 3, 0.5, 0.2, f * 5, 0.4, 0.1)
    sines = d.ar("Klang", 1, 0, f, 0.3, 0, f * 2, 0.2, 1, f * 3.01, 0.1, 0.5, f * 4.2, 0.1, 2, f * 5.1, 0.05, 0)
    return band(d, ringing * 0.1 + two * 0.1 + sines + d.ar("Saw", f) * 0.1)


def shapers(d):
    """A saw bent, crushed and shifted by the shapers and the sections, each rate of them, into a filter."""
    saw = d.ar("Saw", d.control("pitch", 220))
    wobble = d.kr("SinOsc", d.control("lfo", 1), 0)
    bent = d.ar("CrossoverDistortion", saw, wobble * 0.2 + 0.4, 0.5) + d.ar("SineShaper", saw * 2, 0.7) \
        + d.ar("Decimator", saw, d.control("freq", 900) * 8, wobble * 3 + 8) \
        + d.ar("SmoothDecimator", saw, d.control("freq", 900) * 5, wobble * 0.5 + 0.5) \
        + d.ar("MantissaMask", saw, 4) + d.ar("Hasher", saw) * 0.01
    shifted = d.ar("FreqShift", saw, 100, 0) + d.ar("FreqShift", saw, d.ar("SinOsc", 3, 0) * 50, 0) \
        + d.ar("FreqShift", saw, -200, d.ar("LFSaw", 5, 0) * 3) + d.ar("FreqShift", saw, 50, wobble)
    real, imaginary = d.ar("Hilbert", saw, outs=2)
    sections = d.ar("SOS", saw, 0.2, 0.2, 0.1, wobble * 0.1 + 0.5, -0.3) \
        + d.ar("SOS", saw, 0.2, d.ar("SinOsc", 7, 0) * 0.01 + 0.2, 0.1, 0.5, -0.3) \
        + d.ar("FOS", saw, 0.3, wobble * 0.1, 0.6) + d.ar("FOS", saw, 0.3, d.ar("SinOsc", 5, 0) * 0.1, 0.6)
    chaos = d.ar("Logistic", 3.7, d.control("freq", 900), 0.5) + d.ar("Logistic", 3.9, 100000, 0.3) \
        + d.ar("Crackle", 1.9) * 0.1 + d.ar("Spring", d.ar("Impulse", 3, 0), 30, 0.001) * 0.01
    position = d.kr("LFSaw", d.control("lfo", 1), 0) * 0.5 + 0.5
    level = d.kr("IEnvGen", position, 0, 0.1, 3, 1, 0.3, 1, 0, 1, 0.3, 5, -4, 0.2, 0.4, 3, 0, 0.6)
    mixed = (bent + shifted * 0.5 + real * imaginary + sections + chaos * 0.2) * level
    limited = d.ar("Limiter", mixed, 0.5, 0.005) + d.ar("Normalizer", mixed, 0.3, 0.002)
    return d.ar("RLPF", limited, d.control("freq", 900) * 2, 0.4)


def reverberated(d):
    left, right = d.ar("FreeVerb2", shapers(d) * 0.1, band(d, d.ar("Saw", 300)), 0.3, 0.5, 0.5, outs=2)
    return left + d.ar("FreeVerb", right, 0.4, 0.8, 0.2), right


def strings(d):
    """Plucked strings, their coefficients held and moving, tuned with what the synth is told of its timing and of the
    server, into a filter."""
    rate = d.ir("SampleRate") * d.ir("SampleDur") + d.ir("RadiansPerSample") * d.ir("SampleRate") / 6.2831855 \
        + d.ir("ControlRate") * d.ir("ControlDur") + d.ir("BlockSize") / 64
    server = d.ir("NumInputBuses") + d.ir("NumOutputBuses") + d.ir("NumAudioBuses") * 0.001 \
        + d.ir("NumControlBuses") * 0.0001 + d.ir("NumBuffers") * 0.001 + d.ir("SubsampleOffset")
    pitch = d.control("pitch", 220) * rate * 0.2 + d.ir("NodeID") - 1000 + server * 0.01
    pluck = d.ar("Impulse", d.control("lfo", 1) * 3, 0)
    saw = d.ar("Saw", pitch * 3)
    held = d.ar("Pluck", saw, pluck, 0.05, unary(d, pitch, 16), d.control("len", 1) * 0.5, 0.3)
    moving = d.ar("Pluck", saw, pluck, 0.05, unary(d, pitch * 1.5, 16), 1, d.ar("SinOsc", 2, 0) * 0.3 + 0.4)
    return d.ar("RLPF", held + moving, d.control("freq", 900) * 2, 0.4)


def room(d):
    """A saw whose pitch is tracked to tune a filter, in a reverberant room."""
    saw = d.ar("Saw", d.control("pitch", 220))
    heard, _ = d.kr("Pitch", saw, 440, 60, 4000, 100, 16, 1, 0.01, 0.5, 1, 0, outs=2)
    low = d.ar("RLPF", saw, heard * 2 + 100, 0.4)
    left, right = d.ar("GVerb", low * 0.2, 10, 1, 0.5, 0.5, 15, 1, 0.7, 0.5, 20, outs=2)
    return left, right


CASES.update({
    "room": lambda d: d.out(*room(d)),
    "strings": lambda d: d.out(strings(d)),
    "resonator banks": lambda d: d.out(banks(d)),
    "shapers": lambda d: d.out(shapers(d)),
    "reverberated": lambda d: d.out(*reverberated(d)),
    "pitched voices": lambda d: d.out(*pitched(d)),
    "shapes": lambda d: d.out(*shapes(d)),
    "filters": lambda d: d.out(*filters(d)),
    "triggers": lambda d: d.out(triggers(d)),
    "fading": lambda d: d.out(*fading(d)),
    "ladders": lambda d: d.out(*ladders(d)),
    "delays": lambda d: d.out(*delays(d)),
    **{f"drawing: {name}": lambda d, name=name: d.out(drawing(d, name)) for name in DRAWERS},
    # The buffer that each synth reads, another synth of the definition has written in the same block: buffers are
    # beyond a synth, and so a definition that holds them keeps its synths one after another.
    "sharing a buffer": lambda d: d.out(sharing(d)),
    # One kind draws before the filter and another after it: run unit by unit they would take each other's draws.
    "drawing twice": lambda d: d.out(band(d, d.ar("Dust", 500) + d.ar("Saw", 100) * 0.1) * d.kr("LFNoise1", 30)),
    # Several draw, at both rates, with no filter among them, and then the filters: each synth takes its draws in turn.
    "drawing before the filters": lambda d: d.out(drawing_before_filters(d)),
    "drawing around a comb": lambda d: d.out(drawing_around_a_comb(d)),
})

# Asked of the server before the synths start.
SETUP = {"sharing a buffer": [("/done", "/b_alloc", 0, 4096, 1)]}


# What each synth is given, by its place among the voices.
def settings(kind, i):
    values = ["lfo", 0.5 + i, "depth", 100 + 40 * i, "freq", 400 + 97 * i, "pitch", 110 + 13 * i, "pan", i / 5 - 1,
              "len", 1 + i % 4 * 3, "note", 40 + 3 * i, "top", 2000 + 300 * i]
    if kind == "pulses":  # widths at and beyond the ends, and pitches that stand still and run backwards
        values += ["width", [0.3, 0.5, 0.1, 0.9, 0, -0.2, 1.5, 0.25, 0.7, 0.45, 0.05][i]]
        values += ["pitch", 0] if i == 3 else ["pitch", -150] if i == 8 else []
    if kind == "pitched voices":
        values += ["action", [2, 0, 14, 4, 3, 7, 1, 2, 9, 10, 15][i % 11]]
    if kind == "fading":
        values += ["action", [2, 3, 0, 4, 2, 7, 1, 14, 10, 2, 9][i % 11]]
    if kind == "one-poles":
        values += ["coef", [0.5, 0.9, -0.3, 0, 0.99, 0.95, -0.9, 0.2, 0.7, 0.4, 0.6][i]]
    if kind == "ladders":
        values += ["gain", [1, 3.5, 0, 2, 4, 5, 1.5, -1, 2.5, 3, 0.5][i], "swing", [0, 0, 0.5, 0, 0, 1, 0, 0, 0.2, 0, 0][i],
                   "reset", 1 if i == 4 else 0]
    if kind == "ending neighbours":
        values += ["len", 0.002 + 0.0015 * (i % 3), "action", [2, 3, 4, 2, 7, 14, 1, 9, 15, 2][i % 10]]
    if kind == "two that pause":
        values += ["len", [0.05, 0.01][i % 2], "len2", [0.01, 0.05][i % 2]]
    return values


def listener():
    d = Definition("listener")
    return d.out(d.ar("In", 16))


class SideBySide(ServerTest):
    def assertSame(self, together, apart):
        """Two plays give the same channels, sample for sample, and the same notifications."""
        (channels, replies), (wanted, wanted_replies) = together, apart
        for name, got, want in zip(("left", "right"), channels, wanted):
            self.assertEqual(len(got), len(want))
            differ = next((i for i, (a, b) in enumerate(zip(got, want)) if struct.pack("<f", a) != struct.pack("<f", b)),
                          None)
            self.assertIsNone(differ, f"the {name} channel differs from sample {differ} on")
        self.assertEqual(replies, wanted_replies)

    def play(self, kind, apart, frames=9600, extra=()):
        """The output and the notifications of the voices of a kind, started at once in a group of their own."""
        server = self.start()
        build = CASES[kind]
        names = [f"{kind}-{i}" if apart else kind for i in range(VOICES)]
        server.load(*(build(Definition(name)) for name in dict.fromkeys(names)), listener())
        server.ask("/done", "/notify", 1)
        for request in SETUP.get(kind, []):
            server.ask(*request)
        server.send("/g_new", 2, 0, 0)
        server.send("/s_new", "listener", 3, 3, 2)  # after the group
        for i, name in enumerate(names):
            server.send("/s_new", name, 1000 + i, 1, 2, *settings(kind, i))
        for packet in extra:
            server.send_packet(packet)
        channels = server.capture(frames)
        server.sync()
        return channels, [reply for reply in server.inbox if reply[0].startswith("/n_")]

    def test_each_kind_plays_as_it_does_apart(self):
        for kind in CASES:
            with self.subTest(kind):
                together = self.play(kind, apart=False)
                self.assertSame(together, self.play(kind, apart=True))
                left, _ = together[0]
                self.assertGreater(len(set(left)), 100, "something plays")

    def test_mapped_controls_play_as_they_do_apart(self):
        # Each voice's centre follows the first sample of the output bus, which the voices before it have written.
        mapping = [message("/n_mapa", 1000 + i, "freq", 0) for i in range(0, VOICES, 2)]
        mapping += [message("/n_map", 1000 + i, "depth", 5) for i in range(1, VOICES, 3)]
        mapping += [message("/c_set", 5, 2000)]
        for kind in "noise", "ending itself":
            with self.subTest(kind):
                self.assertSame(self.play(kind, apart=False, extra=mapping), self.play(kind, apart=True, extra=mapping))

    def churn(self, kinds, apart, setting=False, streak=1):
        """Notes of the kinds, `streak` of a kind in turn, start, end, pause and resume at arbitrary blocks, among
        groups and other synths; with `setting`, some are also given new values, and voices are let go, which ends
        them in their done action."""
        rng = random.Random(5)
        server = self.start()
        notes = 160
        kind_of = [kinds[i // streak % len(kinds)] for i in range(notes)]
        server.load(*(CASES[kind_of[i]](Definition(f"{kind_of[i]}-{i}")) for i in range(notes)) if apart else
                    (CASES[kind](Definition(kind)) for kind in kinds))
        server.ask("/done", "/notify", 1)
        server.send("/g_new", 2, 0, 0)
        server.start_recording(server.path("churn.wav"), "wav", 32)
        playing = []
        for i in range(notes):
            kind = kind_of[i]
            name = f"{kind}-{i}" if apart else kind
            where = rng.choice([(0, 2), (1, 2), (2, playing[-1]) if playing else (0, 2),
                                (3, playing[0]) if playing else (1, 2)])
            server.send("/s_new", name, 1000 + i, *where, *settings(kind, rng.randrange(VOICES)))
            playing.append(1000 + i)
            action = rng.random()
            if action < 0.15 and len(playing) > 3:
                server.send("/n_free", playing.pop(rng.randrange(len(playing))))
            elif action < 0.25:
                server.send("/n_run", rng.choice(playing), rng.randrange(2))
            elif action < 0.3:
                server.send("/g_new", 5000 + i, rng.randrange(2), 2)
            elif setting and action < 0.45:
                server.send("/n_set", rng.choice(playing), "gate", 0, "pitch", rng.uniform(80, 900),
                            "lfo", rng.uniform(0.2, 9), "freq", rng.uniform(300, 3000))
            server.render(BLOCK * rng.randrange(1, 4))
        server.render(4800)
        server.stop_recording()
        server.sync()
        return read_float_wav(server.path("churn.wav")), [r for r in server.inbox if r[0].startswith("/n_")]

    def test_synths_that_come_and_go_play_as_they_do_apart(self):
        kinds = ["ending itself", "noise", "voices"]
        together = self.churn(kinds, apart=False)
        self.assertSame(together, self.churn(kinds, apart=True))
        self.assertGreater(len(set(together[0][0])), 1000)
        self.assertGreater(sum(reply[0] == "/n_end" for reply in together[1]), 20, "notes end by themselves")

    def test_declared_kinds_come_and_go_as_they_do_apart(self):
        kinds = ["pitched voices", "shapes", "filters", "triggers", "fading", "drawing: LFNoise1", "drawing: Dust",
                 "delays", "resonator banks", "shapers", "drawing: Ball", "strings",
                 "drawing: Gendy1"]
        together = self.churn(kinds, apart=False, setting=True, streak=5)
        self.assertSame(together, self.churn(kinds, apart=True, setting=True, streak=5))
        self.assertGreater(len(set(together[0][0])), 1000)
        self.assertGreater(sum(reply[0] == "/n_end" for reply in together[1]), 10, "notes end by themselves")


if __name__ == "__main__":
    main()
