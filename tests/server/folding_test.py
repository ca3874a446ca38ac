"""What the building of a synth folds together, through the real executable. A product of a signal and a constant that
only a bus writer reads is folded into the writer: the bus gets the bits that the product would have given, and a trace
still shows the product. A unit that copies controls is not run while they are not mapped: its readers read them where
they lie, and the values they get are still those of the copy."""
import math
import struct

from harness import AUDIO, BLOCK, Definition, ServerTest, main

BUS = 8  # a private bus: the outputs turn NaN and infinity into silence
NAN_WITH_PAYLOAD = struct.unpack(">f", struct.pack(">I", 0x7FC12345))[0]


def bits(value):
    return struct.pack(">f", value)


def f32(value):
    """The value rounded to a 32-bit float, as the processor rounds it."""
    try:
        return struct.unpack(">f", bits(value))[0]
    except OverflowError:  # beyond the largest float once rounded
        return math.copysign(math.inf, value)


class Exact(Definition):
    """A definition that keeps 0 and -0, and NaNs of different bits, apart among its constants."""

    def _wire(self, source):
        if not isinstance(source, (int, float)):
            return super()._wire(source)
        known = [bits(constant) for constant in self.constants]
        if bits(source) not in known:
            self.constants.append(source)
            known.append(bits(source))
        return -1, known.index(bits(source))

    def signal(self, name="x", default=0.0):
        """An audio-rate control that /n_set sets."""
        self.controls.append((name, default))
        return self.ar("AudioControl", special=len(self.controls) - 1)

    def record(self):
        """Records one block of the bus and the next into buffer 0, over and over."""
        self.ar("RecordBuf", 0, 0, 1, 0, 1, 1, 0, 0, *self.ar("In", BUS, outs=2))
        return self


def writer_of(name, constant, signal_first, writer="Out", under=None, beside=None):
    """`writer` puts the signal times the constant on the bus, on top of `under` when that is given. The next bus gets
    the product (through a unit that takes no factors) or the signal when `beside` says so: a second reader of either
    keeps the product from being folded."""
    d = Exact(name)
    x = d.signal()
    if under is not None:
        d.ar("Out", BUS, d.signal("under", under), outs=0)  # DC would turn -0 into 0
    product = d.ar("BinaryOpUGen", *((x, constant) if signal_first else (constant, x)), special=2)
    d.ar(writer, BUS, product, outs=0)
    if beside:
        again = d.ar("BinaryOpUGen", product, 1.0, special=2) if beside == "product" else x
        d.ar("Out", BUS + 1, again, outs=0)
    return d.record()


NAN_OTHER = struct.unpack(">f", struct.pack(">I", 0xFFC54321))[0]


def product_writer_of(name, sine, writer="Out", under=None, beside=None):
    """`writer` puts x times y on the bus, on top of `under` when that is given; x is a signal, or a sine whose
    frequency the signal is. `beside` keeps the product from being folded with a second reader ("product"), or gives
    a signal made between the product and its writer the buffer of y ("between"), which the next bus then gets."""
    d = Exact(name)
    x, y = d.signal("x"), d.signal("y")
    if under is not None:
        d.ar("Out", BUS, d.signal("under", under), outs=0)
    if sine:
        x = d.ar("SinOsc", x, 0)
    product = d.ar("BinaryOpUGen", x, y, special=2)
    later = d.signal("z", 7.0) if beside == "between" else None
    d.ar(writer, BUS, product, outs=0)
    if beside == "product":
        d.ar("Out", BUS + 1, d.ar("BinaryOpUGen", product, 1.0, special=2), outs=0)
    elif beside == "between":
        d.ar("Out", BUS + 1, later, outs=0)
    return d.record()


# The kinds that never write a NaN, with the number of inputs each takes from the signal x, and one that passes them on.
NEVER_NAN = [("WhiteNoise", 0), ("ClipNoise", 0), ("GrayNoise", 0), ("PinkNoise", 0), ("BrownNoise", 0),
             ("LFNoise0", 1), ("LFClipNoise", 1), ("Dust", 1), ("Dust2", 1), ("LFDNoise0", 1), ("LFDClipNoise", 1)]
MAY_BE_NAN = [("K2A", 1)]


def source_product_writer_of(name, kind, inputs, source_first, beside):
    """Out puts a unit of `kind`, fed by x, times the signal y on the bus; the synth seeds the generator first, so
    that every synth made from it draws the same noise. `beside` keeps the product from being folded."""
    d = Exact(name)
    x, y = d.signal("x"), d.signal("y")
    d.ir("RandSeed", 1.0, 1234.0, outs=1)
    source = d.ar(kind, *[x] * inputs)
    product = d.ar("BinaryOpUGen", *((source, y) if source_first else (y, source)), special=2)
    d.ar("Out", BUS, product, outs=0)
    if beside:
        d.ar("Out", BUS + 1, d.ar("BinaryOpUGen", product, 1.0, special=2), outs=0)
    return d.record()


def phase_modulated_of(name, factor, moving, beside, sine_first=True):
    """A sine at a held frequency, or one that the signal f moves, whose phase is a product: of the signal x and the
    constant `factor`, or, when `factor` is None, of a sine at x Hz and the signal y times a saw (in that order when
    `sine_first`). It goes into a lag of a second, which starts from the sine's first sample, and on to the bus.
    `beside` keeps the product from being folded with a second reader."""
    d = Exact(name)
    x, y, f = d.signal("x", 0.5), d.signal("y", 3.0), d.signal("f", 330.0)
    if factor is None:
        sine, scaled = d.ar("SinOsc", x, 0.0), d.ar("BinaryOpUGen", y, d.ar("LFSaw", 1500.0, 0.0), special=2)
        operands = (sine, scaled) if sine_first else (scaled, sine)
    else:
        operands = (x, factor)
    product = d.ar("BinaryOpUGen", *operands, special=2)
    d.ar("Out", BUS, d.ar("Lag", d.ar("SinOsc", f if moving else 440.0, product), 1.0), outs=0)
    if beside:
        d.ar("Out", BUS + 1, d.ar("BinaryOpUGen", product, 1.0, special=2), outs=0)
    return d.record()


class Folding(ServerTest):
    def blocks_for(self, server, x):
        """The block of each of the two buses, with the signal at x."""
        server.send("/n_set", 1000, "x", x)
        server.render(BLOCK)
        frames = server.ask("/b_setn", "/b_getn", 0, 0, 2 * BLOCK)[3:]
        return frames[0::2], frames[1::2]

    def block_for(self, server, x):
        return self.blocks_for(server, x)[0]

    def allocate(self, server):
        server.send("/b_alloc", 0, BLOCK, 2)
        server.wait("/done", "/b_alloc", 0)

    def play_pairs(self, server, definition, pairs):
        """The blocks of a synth of the definition for each pair of the signal x and the control y."""
        server.load(definition)
        server.send("/s_new", "voice", 1000, 0, 0)
        got = []
        for x, y in pairs:
            server.send("/n_set", 1000, "y", y)
            got.append(self.blocks_for(server, x))
        server.send("/n_free", 1000)
        return got

    def test_a_folded_product_gives_the_bits_of_one_that_runs(self):
        server = self.start()
        self.allocate(server)
        inputs = [0.5, -3.0, 0.0, -0.0, math.inf, -math.inf, NAN_WITH_PAYLOAD, 3e38]
        constants = [0.001, 10.0, 1.0, 0.0, -0.0, -1.0, math.inf, -math.inf, math.nan, NAN_WITH_PAYLOAD]
        for constant in constants:
            for signal_first in (True, False):
                for writer, under in (("Out", None), ("Out", -0.0), ("Out", 0.25), ("ReplaceOut", 0.25)):
                    case = f"{writer} of x * {constant}, signal first: {signal_first}, on {under}"
                    got = {}
                    for beside in (None, "product", "signal"):
                        server.load(writer_of("voice", constant, signal_first, writer, under, beside))
                        server.send("/s_new", "voice", 1000, 0, 0)
                        got[beside] = [self.blocks_for(server, x) for x in inputs]
                        server.send("/n_free", 1000)
                    for x, alone, running, shared in zip(inputs, got[None], got["product"], got["signal"]):
                        at = f"{case}, x = {x}"
                        self.assertEqual(list(map(bits, alone[0])), list(map(bits, running[0])), at)
                        # A product or a sum of two floats is exact in double precision, and so rounds once.
                        product = f32(f32(x) * f32(constant))
                        want = product if writer == "ReplaceOut" or under is None else f32(f32(under) + product)
                        for block, beside in ((alone[0], None), (running[0], None), (running[1], product),
                                              (shared[0], None), (shared[1], f32(x))):
                            expected = want if beside is None else beside
                            if math.isnan(expected):
                                self.assertTrue(all(map(math.isnan, block)), at)
                            else:
                                self.assertEqual(set(map(bits, block)), {bits(expected)}, at)

    def test_a_folded_product_of_two_signals_gives_the_bits_of_one_that_runs(self):
        server = self.start()
        self.allocate(server)
        values = [0.5, -3.0, 1.0, 0.0, -0.0, math.inf, -math.inf, NAN_WITH_PAYLOAD, NAN_OTHER, 3e38, 1e-30]
        pairs = [(x, y) for x in values for y in values]
        for sine in (False, True):
            for writer, under in (("Out", None), ("Out", -0.0), ("Out", 0.25), ("ReplaceOut", 0.25)):
                got = {beside: self.play_pairs(server, product_writer_of("voice", sine, writer, under, beside), pairs)
                       for beside in (None, "product", "between")}
                for (x, y), alone, running, between in zip(pairs, got[None], got["product"], got["between"]):
                    at = f"{writer} of {'a sine at ' if sine else ''}{x} times {y}, on {under}"
                    self.assertEqual(list(map(bits, alone[0])), list(map(bits, running[0])), at)
                    self.assertEqual(list(map(bits, between[0])), list(map(bits, running[0])), at)
                    self.assertEqual(set(map(bits, between[1])), {bits(7.0)}, at)
                    # The product that ran is on the next bus; the sine's samples are never NaN, whatever its pitch.
                    products = running[1] if sine else [f32(f32(x) * f32(y))] * BLOCK
                    if sine and not math.isnan(y):
                        self.assertFalse(any(map(math.isnan, products)), at)
                    for got_here, product in zip(alone[0], products):
                        want = product if writer == "ReplaceOut" or under is None else f32(f32(under) + product)
                        if math.isnan(want):
                            self.assertTrue(math.isnan(got_here), at)
                        else:
                            self.assertEqual(bits(got_here), bits(want), at)

    def test_a_folded_product_of_noise_and_a_signal_gives_the_bits_of_one_that_runs(self):
        server = self.start()
        self.allocate(server)
        levels = [0.5, math.inf, -math.inf, NAN_WITH_PAYLOAD, NAN_OTHER, math.nan, 3e38, 0.0, -0.0, -2.0]
        pitches = [440.0, math.nan, math.inf, -math.inf, 0.0, 1e5, NAN_OTHER, 3e38, -1e-30, 20000.0]
        pairs = list(zip(pitches, levels)) + list(zip(pitches, reversed(levels)))
        for kind, inputs in NEVER_NAN + MAY_BE_NAN:
            for source_first in (True, False):
                got = {beside: self.play_pairs(server, source_product_writer_of("voice", kind, inputs, source_first,
                                                                                 beside), pairs)
                       for beside in (False, True)}
                for (x, y), alone, running in zip(pairs, got[False], got[True]):
                    at = f"{kind} of {x} times {y}, {kind} first: {source_first}"
                    self.assertEqual(list(map(bits, alone[0])), list(map(bits, running[0])), at)
                    if (kind, inputs) in NEVER_NAN:
                        # The product that ran is NaN where the level is, and never where the level is finite.
                        if math.isnan(y) or math.isfinite(y):
                            self.assertEqual(set(map(math.isnan, running[1])), {math.isnan(y)}, at)

    def test_a_product_folded_into_a_sines_phase_gives_the_bits_of_one_that_runs(self):
        server = self.start()
        self.allocate(server)
        values = [0.5, -3.0, 440.0, 0.0, -0.0, math.inf, NAN_WITH_PAYLOAD, NAN_OTHER, 3e38, 1e-30]
        pairs = [(x, y) for x in values for y in values[::3]]
        cases = [(None, True), (None, False)] + [(factor, True) for factor in (2.5, -0.0, math.inf, 3e38, math.nan)]
        for factor, sine_first in cases:
            for moving in (False, True):
                got = {beside: self.play_pairs(server, phase_modulated_of("voice", factor, moving, beside, sine_first),
                                               pairs)
                       for beside in (False, True)}
                for (x, y), alone, running in zip(pairs, got[False], got[True]):
                    product = f"x {x} times {factor}" if factor is not None else f"a sine at {x} Hz and {y} times a saw"
                    at = f"a sine {'moved ' if moving else ''}at a phase of {product}, sine first: {sine_first}"
                    self.assertEqual(list(map(bits, alone[0])), list(map(bits, running[0])), at)

    def test_a_trace_shows_the_folded_product_and_the_bus_is_unchanged(self):
        server = self.start()
        self.allocate(server)
        server.load(writer_of("voice", 0.25, True))
        server.send("/s_new", "voice", 1000, 0, 0)
        self.assertEqual(set(self.block_for(server, 0.5)), {0.125})

        server.send("/n_trace", 1000)
        self.assertEqual(set(self.block_for(server, 0.5)), {0.125})
        server.wait_for_log("  unit 4 RecordBuf")
        trace = [line.removeprefix("[Tamberlo - Zelkor] ")
                 for line in server.log().split("TRACE 1000  voice")[1].splitlines()]
        self.assertEqual(trace[:10], ["    #units: 5", "  unit 0 AudioControl", "    in ", "    out 0.5",
                                      "  unit 1 BinaryOpUGen", "    in  0.5 0.25", "    out 0.125", "  unit 2 Out",
                                      "    in  8 0.125", "    out"])
        self.assertEqual(set(self.block_for(server, -2.0)), {-0.5}, "the product stays folded after the trace")

        # The units keep their numbers: the product is there to be named, and so is the writer after it.
        for unit, answer in ((1, "failed"), (2, "failed"), (5, "index out of range")):
            server.send("/u_cmd", 1000, unit, "nothing")
            self.assertEqual(server.wait("/fail", "/u_cmd")[2], answer, f"unit {unit}")


class ControlsInPlace(ServerTest):
    def test_readers_get_the_copy_whether_or_not_the_control_is_mapped(self):
        server = self.start()
        d = Definition("controls")
        k, t, v = d.control("k", 0), d.control("t", 0), d.control("v", 7)
        d.kr("TrigControl", special=1)  # it clears t after the copy of t is made
        for bus, value in ((20, v), (10, k), (11, t)):
            d.kr("Out", bus, value, outs=0)
        server.load(d)

        def buses_after_a_block(*commands):
            """The commands go into a block; the buses are read before the synth runs in the next."""
            for command in commands:
                server.send(*command)
            server.render(BLOCK)
            return server.ask("/c_set", "/c_get", 10, 11, 20)[1::2]

        server.send("/s_new", "controls", 1000, 0, 0, "k", 3)
        self.assertEqual(buses_after_a_block(), [3, 0, 7])
        self.assertEqual(buses_after_a_block(("/n_set", 1000, "t", 1)), [3, 1, 7])
        self.assertEqual(buses_after_a_block(), [3, 0, 7], "cleared after one block")
        # Mapped, k is copied before the synth writes its bus, and so lags one block behind the writer.
        self.assertEqual(buses_after_a_block(("/c_set", 20, 5), ("/n_map", 1000, "k", 20)), [5, 0, 7])
        self.assertEqual(buses_after_a_block(("/n_set", 1000, "v", 8)), [7, 0, 8])
        self.assertEqual(buses_after_a_block(("/n_set", 1000, "k", 4)), [4, 0, 8], "a value ends the mapping")
        self.assertEqual(buses_after_a_block(("/n_map", 1000, "k", 20), ("/n_map", 1000, "k", -1)), [4, 0, 8])
        self.assertEqual(buses_after_a_block(("/n_mapa", 1000, "k", 0)), [0, 0, 8], "an output bus, silent")
        self.assertEqual(buses_after_a_block(("/n_set", 1000, "k", 6)), [6, 0, 8])

        server.send("/n_trace", 1000)
        self.assertEqual(buses_after_a_block(("/n_set", 1000, "k", 2)), [2, 0, 8])
        server.wait_for_log("  unit 6 Out")
        trace = server.log().split("TRACE 1000  controls")[1].splitlines()
        self.assertEqual(trace[0], "    #units: 7")
        self.assertEqual([line.removeprefix("[Tamberlo - Zelkor] ") for line in trace[1:4]],
                         ["  unit 0 Control", "    in ", "    out 2"])
        self.assertEqual(buses_after_a_block(("/n_set", 1000, "k", 1)), [1, 0, 8])

        # Mapped by the command that makes the synth, before its units are built.
        server.send("/n_free", 1000)
        self.assertEqual(buses_after_a_block(("/s_new", "controls", 1001, 0, 0, "k", "c20")), [8, 0, 7])


if __name__ == "__main__":
    main()
