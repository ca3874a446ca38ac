/*
 * Checks a registry of sample ports, each a ring of float frames that is reached through an id.
 * Input ports are filled with interleaved samples and read into one buffer per channel, while
 * output ports are written from one buffer per channel. The tests follow ids from registration to
 * removal, the counts and positions that reads and writes leave behind, and the notify hook. The
 * last ones bring in a second thread, to remove a port during its hook and to stream through a
 * ring much smaller than the data.
 */
#include "zuzarader/ports/port_record.h"
#include "zuzarader/ports/ports.h"
#include "zuzarader/runtime_support.h"

namespace zuzarader::test {
namespace {

using enum PortDirection;

class Ports : public testing::Test {
protected:
    // Declared before mPorts, whose initialiser reads it. The raw pointer stays valid as long as
    // this owner does.
    std::shared_ptr<PortRegistry> mOwner = makePortRegistry();
    PortRegistry* mPorts = mOwner.get();
};

TEST_F(Ports, RegistrationChecksAndRounds) {
    // Id 0 marks a refusal. Refused here are no direction, an undefined direction, no channels and
    // 65 channels; 64 channels are accepted below.
    for (const auto& [direction, channels] : {std::pair{none, 1}, {PortDirection{3}, 1}, {input, 0}, {output, 65}})
        EXPECT_EQ(zuzarader_ports_register(mPorts, "p", direction, channels, 16), 0u);
    EXPECT_EQ(zuzarader_ports_register(nullptr, "p", input, 1, 16), 0u);

    const PortId first = zuzarader_ports_register(mPorts, "é \xff \xe2\x82 \xed\xa0\x80", output, 64, 16);
    EXPECT_EQ(first, 0x10001u);
    // Invalid UTF-8 is replaced by U+FFFD: one for the stray 0xff, one for the whole truncated
    // three-byte sequence, and three for the encoded surrogate, one per byte.
    EXPECT_EQ(zuzarader_ports_name(mPorts, first), "é \uFFFD \uFFFD \uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(zuzarader_ports_channels(mPorts, first), 64u);
    EXPECT_EQ(zuzarader_ports_direction(mPorts, first), output);

    // A new port is empty, so its writable count is its whole capacity. Requests are rounded up, 0
    // to 16 and 17 to 32, while 8192 stays as it is and the largest request is cut to 16,777,216
    // frames.
    for (const auto& [asked, given] : {std::pair{0u, 16u}, {17u, 32u}, {8192u, 8192u}, {UINT32_MAX, 1u << 24}})
        EXPECT_EQ(zuzarader_ports_writable(mPorts, zuzarader_ports_register(mPorts, "", input, 1, asked)), given);
}

TEST_F(Ports, ReadsFillWhatIsMissingWithZeros) {
    const PortId id = zuzarader_ports_register(mPorts, "in", input, 3, 16);
    // Seven samples at three channels make two whole frames; the seventh sample is not taken.
    EXPECT_EQ(zuzarader_ports_write_interleaved(mPorts, id, std::array{1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f}), 2u);

    std::array first{9.f, 9.f, 9.f}, third = first, extra = first;
    const std::array<float*, 4> buffers{first.data(), nullptr, third.data(), extra.data()};
    // Two of the three frames asked for exist, so the third becomes zeros. A null buffer skips its
    // channel, and a buffer beyond the port's channels is zeroed throughout.
    EXPECT_EQ(zuzarader_ports_read(mPorts, id, buffers, 3), 2u);
    EXPECT_THAT(first, ElementsAre(1, 4, 0));
    EXPECT_THAT(third, ElementsAre(3, 6, 0));
    EXPECT_THAT(extra, ElementsAre(0, 0, 0));
    EXPECT_EQ(zuzarader_ports_underruns(mPorts, id), 1u);
    // The position moves by the frames that were really read, not by the three asked for.
    EXPECT_EQ(zuzarader_ports_read_position(mPorts, id), 2u);

    zuzarader_ports_unregister(mPorts, id);
    const PortId successor = zuzarader_ports_register(mPorts, "in", input, 1, 16);
    zuzarader_ports_write_interleaved(mPorts, successor, first);
    EXPECT_FALSE(zuzarader_ports_exists(mPorts, id));
    // The old id does not lead to the successor, although that has the same name and holds data.
    // The buffers are zeroed even so, which keeps the caller from playing stale samples.
    EXPECT_EQ(zuzarader_ports_read(mPorts, id, buffers, 3), 0u);
    EXPECT_THAT(first, ElementsAre(0, 0, 0));
}

TEST_F(Ports, EachDirectionRefusesTheOthersCallsAndAFullRingTakesNothing) {
    const PortId in = zuzarader_ports_register(mPorts, "in", input, 1, 16);
    const PortId out = zuzarader_ports_register(mPorts, "out", output, 2, 16);
    const std::array<float, 10> samples{};
    const std::array buffers{samples.data()};
    EXPECT_EQ(zuzarader_ports_write(mPorts, in, buffers, 10), 0u);
    EXPECT_EQ(zuzarader_ports_write_interleaved(mPorts, out, samples), 0u);
    // The ring holds 16 frames, so the second write finds room for 6 and the third for none. One
    // buffer is enough for a write to this two-channel port.
    for (const uint32_t taken : {10, 6, 0})
        EXPECT_EQ(zuzarader_ports_write(mPorts, out, buffers, 10), taken);
    EXPECT_EQ(zuzarader_ports_read(mPorts, out, {}, 4), 0u);
    EXPECT_EQ(zuzarader_ports_readable(mPorts, out), 16u);
    EXPECT_EQ(zuzarader_ports_write_position(mPorts, out), 16u);
}

TEST_F(Ports, WritesCountWhatTheyDropAndTheHookHearsEveryMove) {
    const PortId in = zuzarader_ports_register(mPorts, "in", input, 2, 16);
    const PortId out = zuzarader_ports_register(mPorts, "out", output, 1, 16);
    std::vector<PortId> heard;
    const PortNotifyHook hook{
        [](PortId id, void* context) { static_cast<std::vector<PortId>*>(context)->push_back(id); }, &heard};
    mPorts->use(in)->notify_hook = hook;
    mPorts->use(out)->notify_hook = hook;

    const std::array<float, 10> samples{};
    const std::array buffers{samples.data()};
    for (const uint32_t taken : {10, 6, 0})
        EXPECT_EQ(zuzarader_ports_write(mPorts, out, buffers, 10), taken);
    // Overruns count frames: the second write loses 10 - 6 = 4 and the third loses all 10.
    EXPECT_EQ(mPorts->use(out)->overruns, 4u + 10u);
    EXPECT_EQ(zuzarader_ports_write_interleaved(mPorts, in, std::array<float, 8>{}), 4u);
    EXPECT_EQ(zuzarader_ports_read(mPorts, in, {}, 6), 4u);
    EXPECT_EQ(mPorts->use(in)->overruns, 0u);
    // The third write to the output port is reported although it took no frames. The interleaved
    // write and the read on the input port give one notice between them.
    EXPECT_THAT(heard, ElementsAre(out, out, out, in));
}

TEST_F(Ports, TheHookRunsWhileThePortCannotGoAway) {
    struct Context {
        PortRegistry* ports;
        PortId id;
        std::atomic<bool> gone = false;
        // Starts as true so that the test also fails if the hook does not run.
        bool goneDuringHook = true;
        std::jthread remover;
    } context{mPorts, zuzarader_ports_register(mPorts, "out", output, 1, 16), false, true, {}};
    mPorts->use(context.id)->notify_hook = {[](PortId, void* raw) {
                                                auto& c = *static_cast<Context*>(raw);
                                                // Unregistering has to wait until the write that
                                                // runs this hook is over. It therefore needs its own
                                                // thread, and joining that thread inside the hook
                                                // would deadlock.
                                                c.remover = std::jthread([&c] {
                                                    zuzarader_ports_unregister(c.ports, c.id);
                                                    c.gone = true;
                                                });
                                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                                c.goneDuringHook = c.gone;
                                            },
                                            &context};
    const std::array<float, 1> samples{};
    EXPECT_EQ(zuzarader_ports_write(mPorts, context.id, std::array{samples.data()}, 1), 1u);
    context.remover.join();
    EXPECT_FALSE(context.goneDuringHook);
    EXPECT_FALSE(zuzarader_ports_exists(mPorts, context.id));
}

TEST_F(Ports, AStreamCrossesThreadsAndTheRingsEndUnchanged) {
    constexpr size_t kFrames = 20000;
    // 20000 frames go round the 256-frame ring 78 times. Reads of up to 97 frames do not divide it
    // evenly, so some of them run across its end.
    const PortId id = zuzarader_ports_register(mPorts, "in", input, 2, 256);
    std::jthread producer([&] {
        std::vector<float> samples;
        for (size_t frame = 0; frame < kFrames; ++frame)
            samples.insert(samples.end(), {1.f * frame, -1.f * frame});
        // The write returns frames and the span counts samples, hence the factor of 2. A full ring
        // returns 0 and the same samples are offered again.
        for (std::span rest(samples); !rest.empty(); std::this_thread::yield())
            rest = rest.subspan(2 * zuzarader_ports_write_interleaved(mPorts, id, rest));
    });
    size_t wrong = 0;
    for (size_t frame = 0; frame < kFrames; std::this_thread::yield()) {
        float left[97], right[97];
        const uint32_t count = zuzarader_ports_read(mPorts, id, std::array{+left, +right}, 97);
        // Compares just the frames that were read, since the rest of the buffers is zero filling.
        // The right channel is the left one negated, so swapped channels would show up.
        for (uint32_t i = 0; i < count; ++i, ++frame)
            wrong += left[i] != frame || -right[i] != frame;
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace zuzarader::test
