// FFT, IFFT, FFTTrigger and PartConv.
#include "engine/world.h"
#include "support/engine_rig.h"

#include <random>

namespace zelkor::test {
namespace {

// The seed makes the noise repeatable; the convolution test gives its response another seed than
// its input.
Samples noise(int count, unsigned seed = 1) {
    std::minstd_rand random(seed);
    return tabulate(count, [&](int) { return std::uniform_real_distribution(-1.0, 1.0)(random); });
}

Lines allocFailure(const std::string& function) {
    return {function + ": alloc failed, increase server's RT memory (e.g. via RezeroDazurid)\n"};
}

TEST(FFT, IntoIFFTGivesTheInputBack) {
    struct Case {
        int block, size, window;
        float hop, kind, gain;
    };
    const Samples input = noise(4096);
    for (const Case c : {Case{64, 1024, 1024, 0.5f, 0, 1}, Case{1, 8, 8, 0.5f, 0, 1}, Case{64, 1024, 256, 0.5f, 0, 1},
                         Case{16, 256, 256, 0.25f, 7, 1.5f}, Case{64, 64, 64, NAN, -5, 1}}) {
        EngineRig rig({.blockSize = c.block});
        Def def;
        def.localBuffers = 1;
        // The frame lives in a buffer of the synth's own, which is why the definition declares one
        // local buffer and the rig allocates none.
        const Port chain =
            def.kr("FFT", {def.ir("LocalBuf", {0, 1, c.size}), def.audioFeed(input), c.hop, c.kind, 1, c.window});
        // An input sample comes out only when the window that ends it is complete, less the block
        // in hand: 1024 - 64 = 960 samples, or 256 - 64 = 192 when a shorter window is padded to
        // 1024. The gain is what the overlapping windows add up to.
        const int delay = c.window - c.block;
        EXPECT_TRUE(follows(
            rig.play(def, def.ar("IFFT", {chain, c.kind, c.window}), 4096),
            [&](int i) { return i < delay ? 0 : c.gain * input[i - delay]; }, 1e-5))
            << c.size << " " << c.window;
        EXPECT_EQ(rig.takeLog(), Lines{});
    }
}

TEST(FFT, IntoIFFTThroughThePolarFormIsNearlyTheInput) {
    const Samples input = noise(2048);
    EngineRig rig;
    rig.send("/b_alloc", 0, 512);
    Def def;
    // A threshold of 0 removes no magnitude but makes the frame polar, so the IFFT has to convert
    // it back. The two conversions are why the tolerance is wider than in the test above.
    const Port chain = def.kr("PV_MagAbove", {def.kr("FFT", {0, def.audioFeed(input), 0.5f, 0, 1}), 0});
    EXPECT_TRUE(follows(
        rig.play(def, def.ar("IFFT", {chain}), 2048), [&](int i) { return i < 448 ? 0 : input[i - 448]; }, 4e-3));
}

TEST(FFT, GathersAControlSignalOneValueABlockEvenWhileInactive) {
    EngineRig rig({.blockSize = 4});
    rig.send("/b_alloc", 3, 8);
    Def def;
    const Port chain =
        def.kr("FFT", {3, def.controlFeed({1, 2, 3, 4, 5, 6, 7, 8}), 0.5f, -1, def.controlFeed({0, 0, 0, 0, 1})});
    // The hop is 4 values, so frames fall due in blocks 4 and 8. In block 4 the last input is
    // still 0 and none is announced; the feed then holds its final 1.
    EXPECT_TRUE(near(rig.play(def, chain, 32), {-1, -1, -1, -1, -1, -1, -1, 3}));
    // DC is 1 + 2 + ... + 8 = 36 and Nyquist 1 - 2 + 3 - ... - 8 = -4, so the four values that
    // came in while the unit was inactive are in the frame too.
    EXPECT_TRUE(near(Samples{rig.buffer(3)[0], rig.buffer(3)[1]}, {36, -4}, 1e-5));
}

TEST(FFT, CorrectsItsHopAndRefusesSizesThatWillNotDo) {
    struct Case {
        int buffer, size;
        float hop;
        int window, period;
        std::string log;
    };
    const std::string error = "FFTBase_Ctor error: ";
    // A period of 0 means that no frame is ever announced. In the second row the window is cut to
    // the buffer's 1024, a hop of 0.3 is 307 samples, and rounding down to whole blocks leaves 4 *
    // 64 = 256.
    const Case cases[] = {
        {1, 1024, 0.01f, 0, 1, "FFT_Ctor: hopsize smaller than KV's block size (10) - automatically corrected.\n"},
        {1, 1024, 0.3f, 2048, 4,
         "FFT_Ctor: hopsize (307) not an exact multiple of KV's block size (64) - automatically corrected.\n"},
        {-3, 1024, 1, 0, 0, error + "invalid buffer number: -3.\n"},
        {2, 1024, 1, 0, 0, error + "Buffer 2 not initialised.\n"},
        {1, 1000, 1, 0, 0, error + "buffer size (1000) not a power of two.\n"},
        {1, 1024, 1, 192, 0, error + "audio frame size (192) not a power of two.\n"},
        {1, 1024, 1, 32, 0, error + "audio frame size (32) not a multiple of the block size (64).\n"},
        {1, 65536, 1, 64, 0, allocFailure("FFT_Ctor")[0]},
    };
    for (const Case& c : cases) {
        EngineRig rig;
        rig.send("/b_alloc", 1, c.size);
        Def def;
        const Port chain = def.kr("FFT", {c.buffer, def.audioFeed({1}), c.hop, 0, 1, c.window});
        EXPECT_TRUE(follows(rig.play(def, chain, 1024), [&](int i) {
            return c.period > 0 && (i + 1) % c.period == 0 ? 1 : -1;
        })) << c.log;
        EXPECT_EQ(rig.takeLog(), Lines{c.log});
    }
}

TEST(FFT, AndIFFTFollowTheirBufferWhenItIsFreedOrReplaced) {
    EngineRig rig;
    rig.send("/b_alloc", 0, 64);
    Def def;
    const Port chain = def.kr("FFT", {0, def.audioFeed({1}), 1, -1, 1});
    // The IFFT is told of a frame in every block, whatever has become of the buffer.
    rig.start(def, {chain, def.ar("IFFT", {0, -1})});
    // Both units start with 64 samples and work only while the buffer has that size, so 32 and 128
    // silence them just as freeing does, and the return to 64 revives them.
    for (const int size : {64, 0, 64, 32, 128, 64}) {
        size > 0 ? rig.send("/b_alloc", 0, size) : rig.send("/b_free", 0);
        const Channels heard = rig.run(64);
        EXPECT_EQ(heard[0][0], size == 64 ? 0 : -1);
        EXPECT_TRUE(near(heard[1], Samples(64, size == 64), 1e-6)) << size;
    }
}

TEST(FFTTrigger, AnnouncesItsBufferAtEveryHopAndAnUnknownOneNever) {
    EngineRig rig;
    rig.send("/b_alloc", 2, 1024);
    Def def;
    rig.start(def, {def.kr("FFTTrigger", {2, 0, 0}), def.kr("FFTTrigger", {2, 0.5f, 1}), def.kr("FFTTrigger", {1e6})});
    const Channels chains = rig.run(1024);
    EXPECT_TRUE(near(chains[0], Samples(16, 2)));
    EXPECT_TRUE(follows(chains[1], [](int i) { return i % 8 == 7 ? 2 : -1; }));
    EXPECT_TRUE(near(chains[2], Samples(16, -1)));
    EXPECT_EQ(rig.world().mBuffers[2].coord, engine::Coord::polar);
    // The number 1e6 names no buffer, and it must not end up marking buffer 0 instead.
    EXPECT_EQ(rig.world().mBuffers[0].coord, engine::Coord::none);
}

TEST(PartConv, EqualsADirectConvolution) {
    struct Case {
        int block, size, length;
    };
    const Samples input = noise(3072);
    for (const Case c : {Case{64, 512, 1000}, Case{64, 256, 1280}, Case{16, 128, 700}, Case{1, 8, 3}}) {
        const Samples response = noise(c.length, 2);
        const int half = c.size / 2;
        EngineRig rig({.blockSize = c.block});
        rig.fillBuffer(1, response);
        // Each part of half a transform takes a whole transform's room: 1000 samples in parts of
        // 256 make 4 parts, or 2048 samples. The 9s would be heard if preparing left any of them
        // in use.
        rig.fillBuffer(2, Samples((c.length + half - 1) / half * c.size, 9));
        rig.send("/b_gen", 2, "PreparePartConv", 1, c.size);
        Def def;
        const auto direct = [&](int i) {
            double sum = 0;
            // The output lags by half a transform less one block, 256 - 64 = 192 samples in the
            // first case. Before that now is negative, the loop does not run and silence is
            // expected.
            for (int k = 0, now = i - (half - c.block); k < c.length && k <= now; ++k)
                sum += double{response[k]} * input[now - k];
            return sum;
        };
        EXPECT_TRUE(follows(rig.play(def, def.ar("PartConv", {def.audioFeed(input), c.size, 2}), 3072), direct, 1e-4))
            << c.size;
    }
}

TEST(PartConv, SaysWhyItCannotRun) {
    struct Case {
        int block, size, buffer;
        std::string log;
    };
    const std::string error = "PartConv Error: ";
    // The response has 1536 samples. 768 divides it but is no power of two, 1024 does not divide
    // it, blocks of 48 do not fit into 256, and 128 leaves a part of just one block.
    const Case cases[] = {
        {64, 768, 1, allocFailure("PartConv_Ctor")[0]},
        {64, -8, 1, allocFailure("PartConv_Ctor")[0]},
        {64, 512, -2, error + "Invalid Spectral data bufnum -2 \n"},
        {64, 512, 0, error + "Spectral data buffer not allocated \n"},
        {64, 1024, 1,
         error + "fftsize doesn't divide spectral data buffer size or spectral data buffer size is zero\n"},
        {48, 512, 1, error + "block size doesn't divide partition size\n"},
        {64, 128, 1, error + "no spareblocks, amortisation not possible! \n"},
    };
    for (const Case& c : cases) {
        EngineRig rig({.blockSize = c.block});
        rig.fillBuffer(1, Samples(1536, 1));
        Def def;
        EXPECT_EQ(peak(rig.play(def, def.ar("PartConv", {def.audioFeed({1}), c.size, c.buffer}), 768)), 0);
        EXPECT_EQ(rig.takeLog(), Lines{c.log});
    }
}

TEST(PartConv, FollowsAReplacedBufferAndStopsWithoutOneOfItsSize) {
    for (const int lastSize : {0, 256}) {
        EngineRig rig;
        rig.fillBuffer(1, {0.5f});
        rig.send("/b_alloc", 2, 512);
        Def def;
        rig.start(def, {def.ar("PartConv", {def.audioFeed({1}), 256, 2})});
        EXPECT_EQ(peak(rig.run(512)[0]), 0);
        rig.send("/b_alloc", 2, 512);
        rig.send("/b_gen", 2, "PreparePartConv", 1, 256);
        // The input is a steady 1 and the response a single 0.5, so the output settles at 0.5; the
        // last sample is past the delay.
        EXPECT_NEAR(rig.run(512)[0].back(), 0.5, 1e-6);
        // A buffer of 256 would hold one whole transform, yet it is refused because the unit
        // started with 512.
        lastSize > 0 ? rig.send("/b_alloc", 2, lastSize) : rig.send("/b_free", 2);
        EXPECT_EQ(peak(rig.run(512)[0]), 0);
        EXPECT_EQ(rig.takeLog(), Lines{"PartConv Error: Spectral data buffer not allocated \n"});
    }
}

TEST(PreparePartConv, LeavesTheBufferAloneWhenItCannotFillIt) {
    EngineRig rig;
    rig.fillBuffer(1, Samples(33, 1));
    rig.fillBuffer(2, Samples(64, 7));
    // The 33 samples are one too many for size 64: two parts of 32 need 128 samples where the
    // buffer has 64. Size 8 needs 9 * 8 = 72.
    for (const int size : {64, 8, 0, 1, -16, 4, 24, 65536}) {
        rig.takeReplies();
        rig.send("/b_gen", 2, "PreparePartConv", 1, size);
        EXPECT_EQ(rig.takeLog().at(0), "PreparePartConv: memory allocation failed.\n") << size;
        EXPECT_TRUE(rig.takeReplies().at(0).starts_with("/fail"));
        EXPECT_TRUE(near(rig.buffer(2), Samples(64, 7)));
    }
}

} // namespace
} // namespace zelkor::test
