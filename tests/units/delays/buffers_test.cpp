/*
 * Plays, reads, writes and records sample buffers through small synths and compares the results
 * with models written out here. Most tests fill a numbered buffer on a rig, wire units into a
 * `Def`, run some samples, and then look at the heard channels, the buffer's contents or the log.
 * Several repeat one run over a set of block sizes and in both kernels, because the result may
 * depend on neither. The later tests turn to buffers that belong to a synth, to units that report
 * sizes and rates, and to scopes, where a host defined in the test grants or refuses the scope
 * buffer.
 */
#include "engine/host_bridge.h"
#include "engine/world.h"
#include "fixtures.h"
#include "support/kernels.h"
#include "units/kit/define.h"

namespace zelkor::test {
namespace {

// C++ gives a negative index a remainder that is negative or zero, so the count is added before a
// second remainder. With 4 frames, -1 becomes 3 and 5 becomes 1. `count` must be above zero.
int wrapped(int index, int count) { return (index % count + count) % count; }

TEST(PlayBuf, LoopsThroughASplineWithTheSameBitsAtASteadyRateAsAtAnAudioOne) {
    for (const int blockSize : {1, 37, 64, 256}) {
        DirtyRig rig(blockSize);
        // Buffers of one and two frames are shorter than the four points of the spline, so its
        // neighbours wrap onto the same frames more than once.
        for (const auto& [frames, channels] : {std::pair{1, 1}, {2, 2}, {700, 1}, {700, 2}, {700, 3}}) {
            const Samples data = jagged(frames * channels);
            rig.fillBuffer(1, data, channels);
            // From a start of 1e-15 the sums of the rate are rounded.
            for (const auto& [rate, start] : {std::pair{1.0f, 0.0f}, {1.37f, 5.5f}, {-0.61f, 9}, {0.013f, 1e-15f}}) {
                SCOPED_TRACE(testing::Message() << frames << " frames at " << rate << " in blocks of " << blockSize);
                const auto play = [&](CalcRate calcRate) {
                    Def def;
                    return rig.playAll(def, def.ar("PlayBuf", {1, def.feed(calcRate, {rate}), 0, start, 1}, channels),
                                       1500);
                };
                const Channels steady = play(CalcRate::control);
                EXPECT_EQ(steady, play(CalcRate::audio));
                // Channels are interleaved, so the last channel closes each frame's group: with 3
                // channels, frame 0 is read at index 2 and frame 1 at index 5.
                const auto lastChannel = [&](int frame) { return data[(wrapped(frame, frames) + 1) * channels - 1]; };
                // The model multiplies the rate by the sample index instead of adding it up, so it
                // rounds differently and needs a tolerance. The two runs above are compared
                // exactly.
                EXPECT_TRUE(follows(
                    steady.back(), [&](int i) { return spline(start + double{rate} * i, lastChannel); }, 1e-5));
            }
        }
    }
}

TEST(PlayBuf, FollowsARateThatMovesAtAudioRateRoundALoopInBothKernels) {
    constexpr int kFrames = 200;
    constexpr int kChannels = 2;
    constexpr int kCount = 1500;
    const Samples data = jagged(kFrames * kChannels);
    // Backwards at 3 frames a sample, through 0, to forwards at 5 and back, across both ends of the loop.
    const Samples rates = tabulate(kCount, [](int i) { return -3 + 8 * std::abs(std::sin(i * 0.01)); });
    std::vector<double> places;
    // Each sample's rate moves the phase for the next one. The first place is 5.5; the first rate,
    // -3, gives 2.5; the second, about -2.92, gives -0.42, which the floor below wraps to 199.58.
    for (double phase = 5.5; std::ssize(places) < kCount; phase += rates[places.size() - 1]) {
        phase -= kFrames * std::floor(phase / kFrames);
        places.push_back(phase);
    }
    for (const int blockSize : kBlockSizes) {
        inBothKernels([&](bool wide) {
            SCOPED_TRACE(testing::Message() << "blocks of " << blockSize << (wide ? ", wide" : ""));
            DirtyRig rig(blockSize);
            rig.fillBuffer(1, data, kChannels);
            Def def;
            const Channels heard =
                rig.playAll(def, def.ar("PlayBuf", {1, def.audioFeed(rates), 0, 5.5, 1}, kChannels), kCount);
            for (int channel = 0; channel < kChannels; ++channel) {
                // Wrapping here covers the spline's neighbours, which can lie outside the buffer
                // even though the places themselves are already wrapped.
                const auto at = [&](int frame) { return data[wrapped(frame, kFrames) * kChannels + channel]; };
                EXPECT_TRUE(follows(
                    heard[channel], [&](int i) { return spline(places[i], at); }, 1e-4));
            }
        });
    }
}

/// What a looping PlayBuf at a held rate plays, one sample at a time by its equations: the phase a running sum in
/// double precision, wrapped into the buffer, and each channel the four-point cubic in single precision through the
/// frames around the one that the phase falls in, wrapping round the ends.
Channels loopedByEquations(const Samples& data, int channels, double start, float rate, int count) {
    const auto frames = static_cast<int64_t>(data.size()) / channels;
    const auto length = static_cast<double>(frames);
    // One subtraction or addition of the length is tried first and kept if it lands inside; only a
    // larger step needs `fmod`. From 0 at a rate of 1e6 over 700 frames, 999300 is left and `fmod`
    // brings it to 400. A NaN fails both comparisons and is returned as it is.
    const auto wrap = [=](double x) {
        double y;
        if (x >= length)
            y = x - length;
        else if (x < 0)
            y = x + length;
        else
            return x;
        if (y >= 0 && y < length)
            return y;
        double r = std::fmod(y, length);
        r = r < 0 ? r + length : r;
        // A tiny negative remainder plus the length can round to the length itself, which is no
        // valid place, so it becomes 0. An infinite phase arrives here as the NaN that `fmod`
        // makes of it and becomes 0 too, so an infinite rate stays at frame 0 after its first
        // sample.
        return r < length ? r : 0.0;
    };
    Channels out(channels);
    double phase = start;
    for (int i = 0; i < count; ++i) {
        const double p = wrap(phase);
        // Converting a NaN to an integer is undefined, so frame 0 is taken instead. The fraction
        // below is still NaN and makes the sample NaN.
        const int64_t whole = std::isnan(p) ? 0 : static_cast<int64_t>(p);
        const auto x = static_cast<float>(p - static_cast<double>(whole));
        for (int channel = 0; channel < channels; ++channel) {
            // Tap 1 is the frame that the phase falls in, tap 0 the one before. Adding `frames`
            // keeps the dividend from going negative: in 700 frames, tap 0 of frame 0 is (0 - 1 +
            // 0 + 700) % 700 = 699.
            const auto y = [&](int tap) { return data[(whole - 1 + tap + frames) % frames * channels + channel]; };
            const float c1 = (y(2) - y(0)) * 0.5f;
            // The grouping is part of the model: float addition is not associative, and the
            // results are compared bit for bit, so reordering these terms can change the last bit
            // and fail the test.
            const float c2 = ((y(0) - y(1) * 2.5f) + (y(2) + y(2))) - y(3) * 0.5f;
            const float c3 = (y(3) - y(0)) * 0.5f + (y(1) - y(2)) * 1.5f;
            out[channel].push_back(((c3 * x + c2) * x + c1) * x + y(1));
        }
        // The sum goes on from the wrapped phase. Adding to the unwrapped one would round at a
        // growing magnitude and drift away from the expected bits.
        phase = p + rate;
    }
    return out;
}

TEST(PlayBuf, KeepsTheBitsOfItsEquationsAtAHeldRateInBothKernels) {
    // Rates that keep well inside the buffer for a block, that cross its ends in nearly every block, that step past
    // it whole, and that are not numbers; starts on and off the grid of doubles that the steady runs sum exactly on.
    constexpr float kRates[] = {1,     0.5f,   1.37f,  2,       -0.61f, -1.5f, 0,
                                1e-7f, 0.013f, 333.3f, -650.7f, 1e6f,   NAN,   INFINITY};
    constexpr double kStarts[] = {0, 5.5, 1e-15, 697.25};
    constexpr int kCount = 700;
    inBothKernels([&](const bool wide) {
        for (const int blockSize : kBlockSizes) {
            DirtyRig rig(blockSize);
            for (const int channels : {1, 2, 3}) {
                const Samples data = jagged(700 * channels);
                rig.fillBuffer(1, data, channels);
                for (const float rate : kRates)
                    for (const double start : kStarts) {
                        Def def;
                        const Port player = def.ar("PlayBuf", {1, def.controlFeed({rate}), 0, start, 1}, channels);
                        const Channels heard = rig.playAll(def, player, kCount);
                        const Channels expected = loopedByEquations(data, channels, start, rate, kCount);
                        // Checked before the loop below, which indexes both by channel.
                        ASSERT_EQ(heard.size(), expected.size());
                        for (int channel = 0; channel < channels; ++channel)
                            for (int i = 0; i < kCount; ++i) {
                                const float want = expected[channel][i], got = heard[channel][i];
                                // A NaN is matched only as a NaN, whatever its bits. Comparing the
                                // others as integers also tells 0 from -0, which `==` on floats
                                // would not.
                                ASSERT_TRUE(std::isnan(want)
                                                ? std::isnan(got)
                                                : std::bit_cast<uint32_t>(got) == std::bit_cast<uint32_t>(want))
                                    << got << " for " << want << " at sample " << i << " of channel " << channel
                                    << " of " << channels << ", rate " << rate << " from " << start
                                    << (wide ? " with" : " without") << " wide vectors in blocks of " << blockSize;
                            }
                    }
            }
        }
    });
}

TEST(PlayBuf, RestartsOnATriggerAndStopsAtEitherEnd) {
    DirtyRig rig;
    rig.fillBuffer(1, counting(200));
    for (const CalcRate rate : {CalcRate::control, CalcRate::audio}) {
        Def def;
        const Port trigger = def.audioFeed(tabulate(128, [](int i) { return i >= 100; }));
        // The start moves from 20 to 50 at sample 90, within the same block of 64 as the trigger
        // at sample 100. That makes it visible which of the two values a restart takes.
        const Port start = def.audioFeed(tabulate(128, [](int i) { return i < 90 ? 20 : 50; }));
        rig.start(def, {def.ar("PlayBuf", {1, def.feed(rate, {1}), trigger, start, 0, 2}),
                        def.ar("PlayBuf", {1, def.feed(rate, {-1}), def.controlFeed({0, 1}), 10})});
        // With an audio-rate rate the restart is expected at 20, the start that the block began
        // with; with a control-rate one at 50, the start at the trigger itself.
        const int restart = rate == CalcRate::audio ? 20 : 50;
        const Channels heard = rig.run(192);
        EXPECT_TRUE(follows(heard[0], [=](int i) { return i < 100 ? 21 + i : restart + 1 + i - 100; }));
        // The value at frame 10 is 11, so playing backwards gives 11, 10 and so on down to 1,
        // where it stays at frame 0. The second value of the trigger's feed arrives with the
        // second block and restarts it at sample 64.
        EXPECT_TRUE(follows(heard[1], [](int i) { return std::max(11 - (i < 64 ? i : i - 64), 1); }));
        EXPECT_TRUE(rig.hasNode(1000));
        // After 192 samples the player has only reached frame 142 or 112, so the node must still
        // be there. The second run takes it past the last frame, whose value is 200, and only then
        // may the node be gone.
        EXPECT_EQ(rig.run(192)[0].back(), 200);
        EXPECT_FALSE(rig.hasNode(1000));
    }
}

TEST(Players, WarnOnceAndFillMissingChannelsWithSilence) {
    for (const char* unit : {"PlayBuf", "BufRd"}) {
        DirtyRig rig;
        Def def;
        // One input list holds both units still on frame 0: the second input, 0, is the rate of
        // `PlayBuf` and the phase of `BufRd`. The buffer number is 2, which was not filled, for
        // two blocks and then 1.
        const Port player = def.ar(unit, {def.controlFeed({2, 2, 1}), 0, 1, 0, 1}, 3);
        rig.fillBuffer(1, {1, 2, 3, 4}, 2);
        rig.start(def, {player[0], player[1], player[2]});
        EXPECT_THAT(rig.run(128), Each(Each(0)));
        EXPECT_THAT(rig.run(128), ElementsAre(Each(1), Each(2), Each(0)));
        // Each condition lasts for two blocks but may be logged only once.
        EXPECT_THAT(rig.takeLog(),
                    ElementsAre("Buffer UGen: no buffer data\n",
                                "Buffer UGen channel mismatch: expected 3, yet buffer has 2 channels\n"));
    }
}

TEST(BufRd, WrapsOrClampsItsPhaseAndEachNeighbour) {
    const Samples phases = {0.5, 1.25, 3.5, 4, 9.75, -0.5, -1e-20f};
    for (const int frames : {1, 2, 4}) {
        DirtyRig rig;
        const Samples data = jagged(frames);
        rig.fillBuffer(1, data);
        for (const bool loop : {false, true}) {
            // Applied to each neighbour on its own: at the last of 4 frames the next one is frame
            // 0 when looping and frame 3 again when not.
            const auto at = [&](int i) { return data[loop ? wrapped(i, frames) : std::clamp(i, 0, frames - 1)]; };
            // Adding 100 whole turns makes a looping phase positive, so that truncation finds the
            // frame below it. With 4 frames, -0.5 becomes 399.5, whose frame 399 wraps to 3,
            // halfway to frame 0. Without the loop it clamps to 0.
            const auto place = [&](int i) {
                return loop ? 100.0 * frames + phases[i] : std::clamp<double>(phases[i], 0, frames - 1);
            };
            const auto read = [&](int points) {
                Def def;
                return rig.play(def, def.ar("BufRd", {1, def.audioFeed(phases), loop, points}), 7);
            };
            const auto linear = [&](int i) {
                const int whole = static_cast<int>(place(i));
                return std::lerp<double>(at(whole), at(whole + 1), place(i) - whole);
            };
            EXPECT_TRUE(follows(read(1), [&](int i) { return at(static_cast<int>(place(i))); }));
            EXPECT_TRUE(follows(read(2), linear, 1e-6));
            EXPECT_TRUE(near(read(0), tabulate(7, [&](int i) { return spline(place(i), at); }), 1e-6));
        }
    }
}

TEST(BufRd, FollowsAPhaseThatSweepsThroughAndBeyondTheBufferInBothKernels) {
    constexpr int kFrames = 300;
    constexpr int kCount = 1200;
    const Samples data = jagged(kFrames);
    // From 20 frames before the start to 40 beyond the end and back, with a NaN now and then.
    const Samples phases =
        tabulate(kCount, [](int i) { return i % 101 == 50 ? NAN : -20 + 360 * std::abs(std::sin(i * 0.004)); });
    const auto model = [&](int i, bool loop, int points) -> double {
        const double phase = phases[i];
        // A NaN phase reads frame 0, except when looping with interpolation, where the NaN carries
        // through to the output.
        if (std::isnan(phase))
            return loop && points != 1 ? NAN : data[0];
        const double place =
            loop ? phase - kFrames * std::floor(phase / kFrames) : std::clamp(phase, 0.0, kFrames - 1.0);
        const auto at = [&](int frame) {
            return data[loop ? wrapped(frame, kFrames) : std::clamp(frame, 0, kFrames - 1)];
        };
        const auto whole = static_cast<int>(place);
        if (points == 1)
            return at(whole);
        if (points == 2)
            return std::lerp<double>(at(whole), at(whole + 1), place - whole);
        return spline(place, at);
    };
    // The output holds NaNs, which never compare equal as floats, so the runs are compared by
    // their bits.
    const auto bitsOf = [](const Samples& samples) {
        std::vector<uint32_t> bits(samples.size());
        std::ranges::transform(samples, bits.begin(), [](float sample) { return std::bit_cast<uint32_t>(sample); });
        return bits;
    };
    for (const bool loop : {false, true}) {
        for (const int points : {1, 2, 4}) {
            const auto read = [&](int blockSize) {
                DirtyRig rig(blockSize);
                rig.fillBuffer(1, data);
                Def def;
                return rig.play(def, def.ar("BufRd", {1, def.audioFeed(phases), loop, points}), kCount);
            };
            // In blocks of one every sample is read alone.
            const Samples alone = read(1);
            for (const int blockSize : kBlockSizes) {
                inBothKernels([&](bool wide) {
                    SCOPED_TRACE(testing::Message() << points << " points, loop " << loop << ", blocks of " << blockSize
                                                    << (wide ? ", wide" : ""));
                    const Samples heard = read(blockSize);
                    EXPECT_TRUE(follows(
                        heard, [&](int i) { return model(i, loop, points); }, 1e-5));
                    EXPECT_EQ(bitsOf(heard), bitsOf(alone));
                });
            }
        }
    }
}

TEST(BufWr, WritesItsChannelsWhereThePhaseSays) {
    // The four frames have two channels and the input one, so only even places change. Without the
    // loop 6 and 7 both clamp to frame 3, where 3 overwrites 2; with it 6 wraps to frame 2 and 7
    // to frame 3. The tiny negative phase and the NaN both write frame 0, the NaN last, leaving 5.
    const struct {
        bool loop;
        Samples written;
    } cases[] = {{false, {5, 0, 1, 0, 0, 0, 3, 0}}, {true, {5, 0, 1, 0, 2, 0, 3, 0}}};
    for (const auto& [loop, written] : cases) {
        DirtyRig rig;
        rig.fillBuffer(1, Samples(8), 2);
        Def def;
        const Port writer =
            def.ar("BufWr", {1, def.audioFeed({1.9, 6, 7, -1e-20f, NAN}), loop, def.audioFeed(counting(5))});
        // Three inputs do not fit two channels: this one must write none of its sevens and log the
        // one message. The single input above is accepted without any.
        def.ar("BufWr", {1, 0, 0, 7, 7, 7});
        EXPECT_THAT(rig.play(def, writer, 128), Each(0));
        EXPECT_EQ(rig.buffer(1), written);
        EXPECT_THAT(rig.takeLog(), ElementsAre(HasSubstr("expected 3, yet buffer has 2 channels")));
    }
}

TEST(BufWr, WritesAOneChannelBufferWhereAPhaseThatSweepsThroughAndBeyondItSaysInBothKernels) {
    constexpr int kFrames = 300;
    constexpr int kCount = 1200;
    // From 20 frames before the start to 40 beyond the end and back, with a NaN now and then, which writes frame 0.
    const Samples phases =
        tabulate(kCount, [](int i) { return i % 101 == 50 ? NAN : -20 + 360 * std::abs(std::sin(i * 0.004)); });
    for (const bool loop : {false, true}) {
        // The written samples start at 1, so -1 marks a frame that was never reached.
        Samples expected(kFrames, -1);
        for (int i = 0; i < kCount; ++i) {
            const double phase = std::isnan(phases[i]) ? 0 : phases[i];
            const double place =
                loop ? phase - kFrames * std::floor(phase / kFrames) : std::clamp(phase, 0.0, kFrames - 1.0);
            // The sweep passes the same frames several times, so the order counts: the latest
            // sample to reach a frame is the one that stays.
            expected[static_cast<int>(place)] = static_cast<float>(i + 1);
        }
        for (const int blockSize : kBlockSizes) {
            inBothKernels([&](bool wide) {
                DirtyRig rig(blockSize);
                rig.fillBuffer(1, Samples(kFrames, -1));
                Def def;
                def.ar("BufWr", {1, def.audioFeed(phases), loop, def.audioFeed(counting(kCount))});
                rig.start(def);
                rig.run(kCount);
                EXPECT_EQ(rig.buffer(1), expected)
                    << "loop " << loop << ", blocks of " << blockSize << (wide ? ", wide" : "");
            });
        }
    }
}

TEST(RecordBuf, TouchesTheFramesThatItsOffsetDirectionAndLoopSay) {
    // Eight samples go to five frames. Looping forwards, 1 to 5 fill them and 6 to 8 overwrite the
    // first three; an offset outside the buffer then starts at the first frame, or at the last
    // going backwards. Without the loop, frames outside use up samples unheard: from -5, the first
    // five are lost and 6, 7 and 8 land on frames 0 to 2. Going backwards without the loop, frame
    // 0 stays untouched.
    const struct {
        float offset, run;
        bool loop;
        // The second channel, frame by frame, with 0 for a frame that was not touched.
        Samples recorded;
        bool ends;
    } cases[] = {
        {0, 1, true, {6, 7, 8, 4, 5}, false},    {9, 1, true, {6, 7, 8, 4, 5}, false},
        {-3, -1, true, {5, 4, 8, 7, 6}, false},  {0, 0, true, {0, 0, 0, 0, 0}, false},
        {2, 1, false, {0, 0, 1, 2, 3}, true},    {3, -1, false, {0, 3, 2, 1, 0}, false},
        {-5, 1, false, {6, 7, 8, 0, 0}, false},  {7, -1, false, {0, 7, 6, 5, 4}, false},
        {2e9, -1, false, {0, 0, 0, 0, 0}, true}, {-2e9, 1, false, {0, 0, 0, 0, 0}, false},
    };
    for (const auto& [offset, run, loop, recorded, ends] : cases) {
        SCOPED_TRACE(testing::Message() << offset << ", " << run << ", " << loop);
        DirtyRig rig(4);
        rig.fillBuffer(1, Samples(10), 2);
        Def def;
        def.ar("RecordBuf", {1, offset, 1, 0, run, loop, 0, 2, -1, def.audioFeed(counting(8))});
        rig.start(def);
        rig.process(8);
        // The first channel records a constant -1, so it must be -1 exactly where the second holds
        // a sample, and 0 elsewhere.
        EXPECT_TRUE(follows(rig.buffer(1), [&](int i) { return i % 2 ? recorded[i / 2] : -(recorded[i / 2] > 0); }));
        EXPECT_EQ(rig.hasNode(1000), !ends);
    }
}

// The first block halves frames 1 to 4 to 50. In the second the record level ramps from 0 to 1,
// adding 0, 1, 2 and 3 to 50 in frames 5 to 8. The trigger in the third returns to frame 1, where
// 50 * 0.5 + 4 = 29.
TEST(RecordBuf, MixesByRampedLevelsAndReturnsToItsOffsetOnATrigger) {
    DirtyRig rig(4);
    rig.fillBuffer(1, Samples(12, 100));
    Def def;
    def.ar("RecordBuf", {1, 1, def.controlFeed({0, 1}), 0.5, 1, 0, def.controlFeed({0, 0, 1}), 0, 4});
    // Two inputs for a buffer of one channel: it must leave no 7 behind, only the message.
    def.ar("RecordBuf", {1, 0, 1, 0, 1, 0, 0, 0, 7, 7});
    rig.start(def);
    rig.process(12);
    EXPECT_THAT(rig.buffer(1), ElementsAre(100, 29, 29, 29, 29, 50, 51, 52, 53, 100, 100, 100));
    EXPECT_THAT(rig.takeLog(),
                ElementsAre("buffer-writing UGen channel mismatch: numInputs 2, yet buffer has 1 channels\n"));
}

TEST(BufferNumbers, ThatNameNothingAreBufferZeroOnlyForUnitsThatRead) {
    for (const float number : {-1.0f, NAN, 1e6f}) {
        DirtyRig rig;
        rig.fillBuffer(0, Samples(128, 5));
        Def def;
        // These seven units write, so buffer 0 must keep its fives. Only the last two say that the
        // number is not valid; the others stay quiet.
        def.ar("BufCombL", {number, 1, 0.001, 1});
        def.ar("DelTapWr", {number, 1});
        def.ar("BufWr", {number, 0, 0, 1});
        def.ar("RecordBuf", {number, 0, 1, 0, 1, 1, 0, 0, 1});
        def.ar("ScopeOut", {number, 1}, 0);
        def.ir("SetBuf", {number, 0, 1, 1});
        def.ir("ClearBuf", {number});
        rig.start(def, {def.ar("PlayBuf", {number, 1}), def.kr("BufFrames", {number})});
        EXPECT_THAT(rig.run(64), ElementsAre(Each(5), Each(128)));
        EXPECT_THAT(rig.buffer(0), Each(5));
        EXPECT_THAT(rig.takeLog(), ElementsAre("SetBuf: no valid buffer\n", "ClearBuf: no valid buffer\n"));
    }
}

TEST(LocalBuf, IsClearedSetAndPlayedAtAnyRateAndGivenBack) {
    DirtyRig rig;
    Def def;
    def.localBuffers = 2;
    const Port local = def.ir("LocalBuf", {1, 1, 6});
    def.ir("ClearBuf", {local});
    // Starting at -2 with a count of 3, the 7 and the 8 fall before the buffer, the 1 lands on
    // frame 0, and the 9 is beyond the count. The next one starts at frame 4, so 2 and 3 fit and 4
    // falls past the end. `ClearBuf` has to come before both, or it would wipe them.
    def.ir("SetBuf", {local, -2, 3, 7, 8, 1, 9});
    def.ir("SetBuf", {local, 4, 9, 2, 3, 4});
    rig.start(def, {local, def.ar("PlayBuf", {local, def.audioFeed({1})}), def.ir("BufSampleRate", {local})});
    EXPECT_THAT(rig.run(6),
                ElementsAre(Each(rig.world().mNumBuffers + 1), ElementsAre(1, 0, 0, 0, 2, 3), Each(kExactRate)));
    rig.send("/n_free", 1000);
    EXPECT_THAT(rig.takeLog(), IsEmpty());
}

TEST(LocalBuf, StartsSilentWhateverThePoolHeld) {
    DirtyRig rig;
    Def def;
    def.localBuffers = 1;
    // There is no `ClearBuf` here, so the silence must come from `LocalBuf` itself.
    EXPECT_THAT(rig.play(def, def.ar("PlayBuf", {def.ir("LocalBuf", {0, 1, 256}), 1}), 256), Each(0));
}

TEST(LocalBuf, GivesMinusOneAndSaysWhy) {
    const struct {
        int slots;
        Ports inputs;
        const char* reason;
    } cases[] = {
        {0, {0, 1, 1}, "Synth without local buffers"},
        {2, {1, 1}, "need at least 3 inputs"},
        {2, {2, 1, 1}, "bufnum 2 out of range"},
        {2, {0, 1, 1}, "buffer 0 already allocated"},
        {2, {1, 0, 0}, "bad channel count (0)"},
        {2, {1, 1, -4}, "bad frame count (-4)"},
        {2, {1, 56, 9586980}, "LocalBuf_allocBuffer: alloc failed"},
        {2, {1, 1e9, 1e9}, "cannot make a buffer of 1000000000 channels"},
    };
    DirtyRig rig;
    for (const auto& [slots, inputs, reason] : cases) {
        Def def;
        def.localBuffers = slots;
        // Takes number 0 first, which is why asking for 0 again in the cases with two slots is a
        // duplicate, while 1 is still free.
        if (slots > 0)
            def.ir("LocalBuf", {0, 1, 1});
        EXPECT_THAT(rig.play(def, def.ir("LocalBuf", inputs), 64), ElementsAre(-1));
        EXPECT_THAT(rig.takeLog(), ElementsAre(HasSubstr(reason)));
    }
    Def old;
    rig.play(old, old.ir("MaxLocalBufs", {1}), 64);
    EXPECT_THAT(rig.takeLog(), ElementsAre(HasSubstr("MaxLocalBufs UGen has been removed")));
}

TEST(InfoUnits, ReportTheSynthsOwnTimingTheServerAndTheBuffer) {
    // The synth runs at twice the server's rate in blocks of 32: 96000 / 32 = 3000 blocks a
    // second. The buffer keeps its own 48000, so its rate scale is 48000 / 96000 = 0.5, and its 24
    // samples in 2 channels are 12 frames.
    const std::pair<const char*, double> cases[] = {
        {"SampleRate", 96000},  {"SampleDur", 1 / 96000.0}, {"RadiansPerSample", kRadiansPerHz / 2},
        {"BlockSize", 32},      {"ControlRate", 3000},      {"ControlDur", 1 / 3000.0},
        {"SubsampleOffset", 0}, {"NodeID", 1000},           {"NumInputBuses", 3},
        {"NumOutputBuses", 2},  {"NumAudioBuses", 50},      {"NumControlBuses", 60},
        {"NumBuffers", 70},     {"NumRunningSynths", 1},    {"BufFrames", 12},
        {"BufChannels", 2},     {"BufSamples", 24},         {"BufSampleRate", 48000},
        {"BufRateScale", 0.5},  {"BufDur", 12 / 48000.0},
    };
    EngineRig rig({.inputs = 3, .options = "numAudioBusChannels=50\nnumControlBusChannels=60\nnumBuffers=70"});
    rig.fillBuffer(1, Samples(24), 2);
    for (const auto& [unit, value] : cases) {
        Def def;
        def.blockSize = 32;
        def.resampleFactor = 2;
        EXPECT_FLOAT_EQ(rig.play(def, def.ir(unit, {1}), 64).back(), value) << unit;
    }

    // Both values change after the synth has started: the buffer is replaced by one of 7 frames
    // and a second synth joins. The units must report the new state, not the one they started
    // with.
    Def def;
    rig.start(def, {def.kr("BufFrames", {1}), def.kr("NumRunningSynths", {def.controlFeed({0})})});
    rig.fillBuffer(1, Samples(7));
    rig.start(Def("other"), {}, 1);
    EXPECT_THAT(rig.run(64), ElementsAre(ElementsAre(7), ElementsAre(2)));
}

TEST(ScopeOut, WritesARingAndCountsEachFilling) {
    DirtyRig rig(4);
    rig.fillBuffer(1, Samples(6));
    rig.fillBuffer(2, Samples(6), 2);
    const uint32_t writes = rig.world().mBufferUpdates[1].writes;
    Def def;
    def.ar("ScopeOut", {1, def.audioFeed(counting(12))}, 0);
    def.ar("ScopeOut", {2, def.audioFeed(counting(12)), -1}, 0);
    rig.start(def);
    rig.process(8);
    EXPECT_THAT(rig.buffer(1), ElementsAre(7, 8, 3, 4, 5, 6));
    // A block of 4 is longer than the 3 frames here. The second block starts at frame 0 again and
    // leaves 5, 6 and 7, then 8 over the 5. The second channel holds the constant -1.
    EXPECT_THAT(rig.buffer(2), ElementsAre(8, -1, 6, -1, 7, -1));
    rig.process(4);
    // The second block passed the end, so the third starts at frame 0 and overwrites 7 and 8
    // instead of going on at frame 2. The ring has been filled once so far, hence a single count.
    EXPECT_THAT(rig.buffer(1), ElementsAre(9, 10, 11, 12, 5, 6));
    EXPECT_EQ(rig.world().mBufferUpdates[1].writes, writes + 1);
}

TEST(ScopeOut2, PublishesSixteenChannelsOfAnyRateAndReleasesOnlyWhatItGot) {
    struct Host : EngineRig {
        // Shuts down while this class is still whole: from the base destructor, virtual calls
        // would no longer reach the overrides below, and the members they use would be gone.
        ~Host() override { shutDown(); }
        // Grants index 3 alone and keeps a pointer to the engine's handle, so that the test can
        // take its slot away and give it back later.
        bool scopeAcquire(int32_t index, int32_t channels, engine::ScopeBufferHandle& handle) override {
            if (index == 3)
                (granted = &handle)->slot = &slot, handle.channels = static_cast<uint32_t>(channels);
            return index == 3;
        }
        void scopePublish(engine::ScopeBufferHandle&, std::span<const float* const> channels, uint32_t n) override {
            for (const float* channel : channels)
                lastFrame.push_back(channel[n - 1]);
        }
        void scopeRelease(engine::ScopeBufferHandle&) override { ++releases; }

        zuzarader::TapStreamSlot slot{};
        engine::ScopeBufferHandle* granted = nullptr;
        Samples lastFrame;
        int releases = 0;
    } host;
    Def def;
    // Twenty channels follow the three leading inputs, but only sixteen may be published. The
    // fifth comes at audio rate, starting at 0 and then 5, so the last sample of the block matches
    // the constants around it.
    Ports inputs = {3, 0, 0};
    for (const float value : counting(20))
        inputs.push_back(value == 5 ? def.audioFeed({0, value}) : Port(value));
    def.ar("ScopeOut2", inputs, 0);
    def.ar("ScopeOut2", {4, 0, 0, 1, 1}, 0);
    host.start(def);
    host.process(64);
    EXPECT_EQ(host.lastFrame, counting(16));
    // The scope that was refused at index 4 does not count as a miss.
    EXPECT_EQ(engine::EngineCore_ScopeMisses(*host.core()), 0u);

    // A handle that has lost its buffer publishes nothing, and the engine counts each block it misses.
    host.granted->slot = nullptr;
    host.lastFrame.clear();
    host.process(128);
    EXPECT_EQ(engine::EngineCore_ScopeMisses(*host.core()), 2u);
    EXPECT_THAT(host.lastFrame, IsEmpty());
    // The slot is given back before the node is freed, so that there is something to release. One
    // release for two units shows that the refused one releases nothing.
    host.granted->slot = &host.slot;
    host.send("/n_free", 1000);
    EXPECT_EQ(host.releases, 1);
    EXPECT_THAT(host.takeLog(),
                ElementsAre("ScopeOut2: Requested scope buffer unavailable! (index: 4, channels: 2)\n"));
}

} // namespace
} // namespace zelkor::test
