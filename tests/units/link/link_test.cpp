/*
 * Checks that the link units give the tempo in beats a second and the phase within a cycle of
 * beats, both from a timeline changed mid-run and without one.
 */
#include "support/engine_rig.h"
#include "zuzarader/clock/timeline_record.h"

namespace zelkor::test {
namespace {

// The rig's first block is at 1000 seconds, and with these blocks each next one is 10 ms later.
constexpr int kBlock = 480;

TEST(LinkUnits, FollowTheTimelineAsItChanges) {
    zuzarader::TimelineRecord timeline{.tempo = 120, .origin = 998.75};
    RigSettings settings{.blockSize = kBlock};
    // Shared by pointer, so the later setGrid reaches the running synth.
    settings.areas.tempoState = &timeline;
    EngineRig rig(settings);
    Def def;
    const Ports probes = {def.kr("LinkTempo", {}), def.kr("LinkPhase", {4}), def.kr("LinkPhase", {0}),
                          def.kr("LinkPhase", {NAN})};
    rig.start(def, probes);

    const Channels before = rig.run(2 * kBlock);
    EXPECT_TRUE(near(before[0], {2, 2}));
    // 1.25 s past the origin at 2 beats a second is beat 2.5; 10 ms adds 0.02.
    EXPECT_TRUE(near(before[1], {2.5, 2.52}, 1e-5));
    EXPECT_TRUE(near(before[2], {0, 0}, 1e-6));
    EXPECT_TRUE(near(before[3], {0, 0}));

    // The third block, at 1000.02, is one second before this origin, so the phase wraps from -1 to
    // 3.
    timeline.setGrid(60, 1001.02);
    const Channels after = rig.run(kBlock);
    EXPECT_TRUE(near(after[0], {1}));
    EXPECT_TRUE(near(after[1], {3}, 1e-5)) << "beat -1";
}

TEST(LinkUnits, RunAt120WithoutATimeline) {
    Def def;
    EXPECT_TRUE(near(EngineRig().play(def, def.kr("LinkTempo", {}), 64), {2}));
}

} // namespace
} // namespace zelkor::test
