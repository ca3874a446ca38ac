/*
 * Checks that text such as "64:4,128:2" either replaces the size classes of OSC sinks or is
 * refused and changes nothing. A sink takes the classes in force when it is made, so the widest
 * cell of a freshly added sink shows which list holds.
 */
#include "core/core_rig.h"
#include "core/sink_classes.h"

namespace zelkor::test {
namespace {

using zuzarader::SinkType;

/// The widest cell of an OSC sink made now, which takes the classes in force.
uint32_t widestCellOfANewSink(zuzarader::SinkService* sinks) {
    const zuzarader::SinkId sink = zuzarader_sinks_add(sinks, SinkType::osc, "127.0.0.1:9");
    return sink == 0 ? 0 : zuzarader_sinks_widest_cell(sinks, sink);
}

TEST_F(CoreRig, SinkClassesAreReadFromTheirTextOrLeftAsTheyWere) {
    boot();
    zuzarader::SinkService* const sinks = zuzarader::zuzarader_core_sinks(core);
    EXPECT_EQ(widestCellOfANewSink(sinks), 65536u) << "the bring-up installs its own list";

    ASSERT_TRUE(parseSinkClasses(sinks, SinkType::osc, " 64 : 4 ,128:2"));
    EXPECT_EQ(widestCellOfANewSink(sinks), 128u);
    // Eight pairs are accepted, and the leading zero of 02048 does not make it octal.
    EXPECT_TRUE(parseSinkClasses(sinks, SinkType::osc, "16:1,32:1,64:1,128:1,256:1,512:1,1024:1,02048:1"));
    EXPECT_EQ(widestCellOfANewSink(sinks), 2048u);
    ASSERT_TRUE(parseSinkClasses(sinks, SinkType::osc, "64:4,128:2"));

    // 4294967296 is 2^32, one more than a uint32_t holds. The long list has nine pairs, and the
    // last one repeats a width.
    for (const std::string_view refused :
         {"", "64", "64:", ":4", "64:4,", "64;4", "64:4 128:2", "x:4", "64:-4", "4294967296:1",
          "16:1,32:1,64:1,128:1,256:1,512:1,1024:1,2048:1,4096:1", "64:4,64:2"}) {
        EXPECT_FALSE(parseSinkClasses(sinks, SinkType::osc, refused)) << refused;
        EXPECT_EQ(widestCellOfANewSink(sinks), 128u) << refused;
    }
}

} // namespace
} // namespace zelkor::test
