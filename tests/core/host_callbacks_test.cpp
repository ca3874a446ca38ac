// What the engine finds in the callbacks that the core hands it, called as the engine would call them.
#include "core/core_rig.h"
#include "core/guest_host.h"
#include "core/params.h"
#include "zuzarader/sinks/sinks.h"

namespace zelkor::test {
namespace {

using zuzarader::SinkType;

// Calls the core's callbacks directly, with the user word from their own table, to check what the
// engine gets back. The fixture boots a core, so the sinks and parameters that the tests add
// belong to a real guest. Results follow the engine's conventions: a sink of 0 is a failure, and
// the setters return 1 or 0.
struct HostCallbacks : CoreRig {
    // The table is a member, so it is filled before this body boots the core. It needs the core's
    // address, not a running guest.
    HostCallbacks() { boot(); }

    const engine::EngineHostCallbacks host = guestHostCallbacks(core);
};

TEST_F(HostCallbacks, ComeInTheEnginesOrderWithTheCoreAsTheUserWord) {
    EXPECT_EQ(host.userData, core);
    const void* const functions[] = {
        reinterpret_cast<const void*>(host.sendReply),     reinterpret_cast<const void*>(host.log),
        reinterpret_cast<const void*>(host.addSink),       reinterpret_cast<const void*>(host.sinkSend),
        reinterpret_cast<const void*>(host.free),          reinterpret_cast<const void*>(host.releaseAsset),
        reinterpret_cast<const void*>(host.alloc),         reinterpret_cast<const void*>(host.scopeAcquire),
        reinterpret_cast<const void*>(host.scopePublish),  reinterpret_cast<const void*>(host.scopeRelease),
        reinterpret_cast<const void*>(host.clearSchedule), reinterpret_cast<const void*>(host.setParams),
        reinterpret_cast<const void*>(host.getParam),      reinterpret_cast<const void*>(host.setParam),
        reinterpret_cast<const void*>(host.setGauge)};
    for (const void* function : functions)
        EXPECT_NE(function, nullptr) << &function - functions;
}

TEST_F(HostCallbacks, AddSinksThatGoWithTheGuest) {
    void* const user = host.userData;
    // A target that cannot be resolved gives sink 0, so no real sink may have that number.
    EXPECT_EQ(host.addSink(user, uint32_t(SinkType::osc), "no such host:1", 0), 0u);
    const uint32_t sink = host.addSink(user, uint32_t(SinkType::osc), "127.0.0.1:9", 0);
    ASSERT_NE(sink, 0u);
    const Packet message = buildOscMessage("/x", 1);
    EXPECT_EQ(host.sinkSend(user, int32_t(sink), message.data(), int32_t(message.size()), 1), 1);
    // An empty message is refused even for a sink that exists.
    EXPECT_EQ(host.sinkSend(user, int32_t(sink), message.data(), 0, 1), 0);

    // A rebuild of the guest takes its sinks away, and nobody else's.
    const zuzarader::SinkId own =
        zuzarader_sinks_add(zuzarader::zuzarader_core_sinks(core), SinkType::osc, "127.0.0.1:9");
    // Both sinks have the same target, so what decides is who added them, not where they lead.
    zuzarader_sinks_remove_guest(zuzarader::zuzarader_core_sinks(core));
    EXPECT_EQ(host.sinkSend(user, int32_t(sink), message.data(), int32_t(message.size()), 1), 0);
    EXPECT_TRUE(zuzarader_sinks_send(zuzarader::zuzarader_core_sinks(core), own, message, 1));
}

TEST_F(HostCallbacks, DefineSetAndReadParametersAsTheGuest) {
    void* const user = host.userData;
    ParamDef records[2]{};
    for (uint32_t i = 0; i < 2; ++i) {
        records[i].id = 10 + i;
        records[i].kind = ParamKind::continuous;
        records[i].maximum = 8;
        records[i].name[0] = 'g';
    }
    records[1].flags = ParamDef::kReadOnlyFlag;
    // Receives the slot given to each record. The calls below use these slots and not the ids 10
    // and 11.
    uint32_t slots[2] = {};
    ASSERT_EQ(host.setParams(user, records, 2, nullptr, 0, slots), 2);
    EXPECT_EQ(host.setParam(user, int32_t(slots[0]), 2.5f), 1);
    EXPECT_EQ(host.getParam(user, int32_t(slots[0])), 2.5f);
    // The guest set its own read-only entry; a client may not.
    EXPECT_EQ(host.setParam(user, int32_t(slots[1]), 3), 1);
    EXPECT_EQ(paramSetFromHost(core, slots[1], 4, kClientDefiner), 0);
    EXPECT_EQ(host.getParam(user, int32_t(slots[1])), 3.f);
    // NaN is refused, since it would slip through a comparison with the range. A slot that does
    // not exist reads as 0.
    EXPECT_EQ(host.setParam(user, int32_t(slots[0]), NAN), 0);
    EXPECT_EQ(host.getParam(user, 100000), 0.f);

    // Empties the log, so that the refusal below is its one line.
    takeLog();
    // One record is announced but the pointer is null, so the call fails as a whole with -1.
    EXPECT_EQ(host.setParams(user, nullptr, 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(takeLog(), Lines{"ERROR: the guest's parameters were refused: malformed"});
}

} // namespace
} // namespace zelkor::test
