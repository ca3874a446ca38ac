/*
 * Checks a reader that follows a ring of sample frames while the writer may restart it with
 * another channel count or overrun it. The fixture plays the writer: `restart` empties the slot,
 * and `render` adds frames whose samples tell their own number and channel, so a lost or torn
 * frame shows in its value.
 */
#include "host/commands/scope_reader.h"

#include <gmock/gmock.h>

#include <memory>
#include <thread>

namespace zelkor {
namespace {

using testing::ElementsAre;

class Scope : public testing::Test {
protected:
    void restart(uint32_t channels) {
        slot->framesWritten = 0;
        slot->channels = channels;
    }

    /// Each sample is its frame's number plus a quarter for each channel before it.
    void render(uint64_t frames) {
        const uint64_t first = slot->framesWritten;
        const uint32_t channels = slot->channels;
        for (uint64_t frame = first; frame < first + frames; ++frame)
            for (uint32_t channel = 0; channel < channels; ++channel)
                slot->samples[frame % ScopeSlot::kFrames * channels + channel] = frame + channel / 4.0f;
        // Raised only after the samples are in place, so that a reader does not count frames still
        // being written.
        slot->framesWritten = first + frames;
    }

    const std::unique_ptr<ScopeSlot> slot = std::make_unique<ScopeSlot>();
};

TEST_F(Scope, FramesKeepTheirWidthWhenTheSlotStartsAgainWithAnother) {
    restart(2);
    render(10);
    ScopeReader reader(*slot, 2);
    const auto read = [&] {
        const std::span<const float> samples = reader.read();
        return std::vector(samples.begin(), samples.end());
    };
    render(1);
    // The reader starts at the slot's position when it was made, so the ten earlier frames are not
    // delivered.
    EXPECT_THAT(read(), ElementsAre(10, 10.25));
    restart(3);
    render(3);
    EXPECT_THAT(read(), ElementsAre(0, 0.25, 1, 1.25, 2, 2.25));
    restart(1);
    render(2);
    // The reader keeps its two channels: a third is dropped, and a missing second is filled with
    // 0.
    EXPECT_THAT(read(), ElementsAre(0, 0, 1, 0));
    EXPECT_EQ(reader.skippedFrames(), 0u);
}

TEST_F(Scope, AReaderThatIsOverrunCountsItsGapsAndPassesNoOverwrittenFrame) {
    // 2048000 frames stay below 2^24, so each frame number is exact as a float.
    constexpr uint64_t kBlock = 1024, kTotal = 2000 * kBlock;
    restart(1);
    ScopeReader reader(*slot, 1);
    std::atomic<bool> finished = false;
    const std::jthread audio([&] {
        while (slot->framesWritten < kTotal)
            render(kBlock);
        finished = true;
    });

    uint64_t taken = 0;
    while (taken + reader.skippedFrames() < kTotal) {
        // Falling a whole ring behind puts each copy right where the writer is at work.
        while (!finished && slot->framesWritten < taken + reader.skippedFrames() + ScopeSlot::kFrames)
            std::this_thread::yield();
        // `read` runs once, before the loop, so the skipped count already includes the gap before
        // these samples.
        for (float sample : reader.read())
            ASSERT_EQ(sample, static_cast<float>(taken++ + reader.skippedFrames()));
    }
    EXPECT_GT(reader.skippedFrames(), 0u);
}

} // namespace
} // namespace zelkor
