// A core with the real engine as its guest, and a client at its boundary. It has no clock unless a test gives it one,
// so a block's time is the wall time that the rig makes up.
#pragma once

#include "core/client_boundary.h"
#include "core/core.h"
#include "core/core_log.h"
#include "core/core_messages.h"
#include "core/core_scope.h"
#include "core/shared_memory/arena.h"
#include "support/def_builder.h"
#include "support/osc_text.h"
#include "units/families.h"

#include <gmock/gmock.h>

namespace zelkor::test {

using Lines = std::vector<std::string>;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

class CoreRig : public testing::Test {
protected:
    static constexpr uint32_t kRate = 48000;
    static constexpr uint32_t kBlock = 128;
    static constexpr uint64_t kStartSeconds = 6000;

    CoreRig() {
        config.families = units::allFamilies();
        config.assets.bytes = lane;
    }
    ~CoreRig() override { zuzarader_core_shutdown(core); }

    void boot() {
        coreInit(core, config);
        connect();
    }

    void connect() {
        boundary = boundaryOpen(arena().bytes());
        ASSERT_TRUE(boundary);
        bootLog = takeLog();
    }

    ZuzaraderArena& arena() { return *coreArena(core); }
    PerformanceMetrics& metrics() { return arena().metrics; }

    static uint64_t tagOfFrame(int64_t frame) { return (kStartSeconds << 32) + frame * (int64_t{1} << 32) / kRate; }

    BlockResult run(int blocks = 1) {
        BlockResult result{};
        for (; blocks > 0; --blocks, frame += kBlock) {
            BlockTiming timing{.sampleTime = frame, .wallTime = kStartSeconds + pause + double(frame) / kRate};
            result = coreProcess(core, timing);
        }
        return result;
    }

    BoundaryStatus push(Bytes packet, int32_t source = 0) { return boundaryPush(boundary.get(), packet, source); }

    template <class... Arguments>
    BoundaryStatus send(std::string_view address, const Arguments&... arguments) {
        return push(buildOscMessage(address, arguments...));
    }

    /// Sends a message, runs a block and returns the replies.
    template <class... Arguments>
    Lines ask(std::string_view address, const Arguments&... arguments) {
        EXPECT_EQ(send(address, arguments...), BoundaryStatus::Ok);
        run();
        return takeReplies();
    }

    /// Commits the definition and starts a synth of it.
    void play(const Def& def) {
        const auto bytes = def.encode();
        std::ranges::copy(bytes, lane.begin());
        EXPECT_THAT(ask("/zuzarader/asset/commit", engine::kFirstDefinitionStamp, 0, 0, int32_t(bytes.size()), 0, 0, 0),
                    ElementsAre("/zuzarader/asset/committed 1048576"));
        send("/s_new", def.name, 1000, 0, 0);
    }

    std::span<const float> output(size_t channel) { return coreOutputBuffer(core).subspan(channel * kBlock, kBlock); }

    /// A reply to a source other than 0 starts with that source and a colon.
    Lines takeReplies() { return readEgress(), std::exchange(mReplies, {}); }
    Lines takeLog() { return readEgress(), std::exchange(mLog, {}); }

    ZuzaraderCore* const core = zuzarader::zuzarader_core_new();
    std::vector<uint8_t> lane = std::vector<uint8_t>(65536);
    CoreConfig config;
    OwnedBoundary boundary;
    Lines bootLog;
    uint64_t frame = 0;
    double pause = 0; ///< How far the wall has run ahead of the frames.

private:
    void readEgress() {
        EgressItem items[8];
        while (const size_t count = boundaryReadEgress(boundary.get(), items)) {
            for (const EgressItem& item : std::span(items, count)) {
                if (const auto line = logLineOf(item.message))
                    mLog.emplace_back(*line);
                else
                    mReplies.push_back((item.source ? std::to_string(item.source) + ":" : "") + oscText(item.message));
            }
        }
    }

    Lines mReplies;
    Lines mLog;
};

} // namespace zelkor::test
