/*
 * Runs the engine inside the process and plays its host: commands go in as OSC packets, blocks are
 * processed with made-up sound, and replies and memory are checked on the way out. The constructor
 * fills the buffers, the caller then mixes packets and blocks, and the destructor compares the
 * memory with what was there at the start. The count of frames done is the only clock, so a run
 * does not depend on real time. The engine calls back into alloc(), free() and sendReply().
 */
#include "support/instance.h"

#include "engine/hidden_world.h"
#include "engine/host_bridge.h"
#include "engine/rt_pool.h"
#include "engine/unit_library.h"
#include "engine/world.h"
#include "platform/float_mode.h"
#include "support/packets.h"
#include "support/target.h"
#include "units/families.h"
#include "zuzarader/osc/wire.h"

#include <cmath>

namespace zelkor::fuzz {
namespace {

using namespace engine;

constexpr uint32_t kSampleRate = 48000;
/// As much as the server lends to the engine.
constexpr size_t kBulkBytes = 16 << 20;
constexpr size_t kAreaBytes = 4096;
/// Small tables fill up, and have their ends where the small numbers are.
constexpr std::string_view kOptions = "randomSeed=1\nnumBuffers=8\nmaxNodes=32\nmaxGraphDefs=4\nnumRGens=4\n"
                                      "numAudioBusChannels=8\nnumControlBusChannels=64\nmaxWireBufs=32\n"
                                      "realTimeMemorySize=2000\n";

/// One instance lives at a time. Mapping a new pool for each would take most of a run.
uint8_t gFastMemory[2 << 20];
// Set by a unit family that registers no units and only notes the world it is given, while
// EngineCore_New() runs.
World* gNewestWorld = nullptr;

} // namespace

Instance::Instance(uint32_t blockSize)
    : mBlockSize(blockSize), mAssets(kAreaBytes, 0x3e), mReturns(kAreaBytes), mNodeTree(kAreaBytes / 2) {
    std::vector<UnitFamily> families(units::allFamilies().begin(), units::allFamilies().end());
    families.push_back([](UnitInterfaceTable& table) { gNewestWorld = table.world; });
    const DspConfig config{.sampleRate = kSampleRate,
                           .blockSize = blockSize,
                           .numInputs = 2,
                           .numOutputs = 2,
                           .nodeTreeRegion = mNodeTree,
                           .fastMemory = gFastMemory,
                           .assetsArea = mAssets,
                           .returnsArea = mReturns,
                           .optionText = kOptions,
                           .unitFamilies = families};
    std::string error;
    mCore = EngineCore_New(config, *this, error);
    require(mCore != nullptr, error.c_str());
    mWorld = gNewestWorld;
    // Taken before any node exists, as the destructor expects the same number once all nodes are
    // freed.
    mPoolBytesAtStart = World_Pool(*mWorld).totalFree();

    send("/notify", 1);
    constexpr std::pair<int32_t, int32_t> kShapes[] = {{64, 1}, {64, 1}, {256, 1}, {100, 2}, {1, 1}, {3, 3}};
    for (int32_t number = 0; const auto& [frames, channels] : kShapes)
        fillBuffer(number++, frames, channels);
}

// The block after "/g_freeAll" gives the engine the chance to carry the command out before the
// pool is measured.
Instance::~Instance() {
    send("/g_freeAll", 0);
    runBlocks(1);
    require(World_Pool(*mWorld).totalFree() == mPoolBytesAtStart, "freed nodes give their memory back");
    // The engine is let go here and not with the other members, so that the calls to free() this
    // causes are counted before the check below.
    mCore.reset();
    require(mBulkBlocks.empty(), "a freed engine gives its memory back");
}

void Instance::sendPacket(Bytes packet) {
    const platform::ScopedFlushToZero flushToZero;
    // A plain message has no time of its own and gets 1, the OSC time tag for "immediately".
    const auto bundle = zuzarader::osc_parse_bundle_header(packet);
    EngineCore_Send(mCore.get(), packet, bundle ? bundle->time : 1, 0, now());
}

// The buffer is read straight after "/b_alloc", so the command must have been carried out when
// send() returns. The samples climb from -1.5 to 3.5 in steps of a half and start again after
// eleven.
void Instance::fillBuffer(int32_t number, int32_t frames, int32_t channels) {
    send("/b_alloc", number, frames, channels);
    const SndBuf& buffer = mWorld->mBuffers[number];
    for (int i = 0; float& sample : std::span(buffer.data, buffer.samples))
        sample = static_cast<float>(i++ % 11 - 3) / 2;
}

void Instance::runBlocks(uint32_t count) {
    const platform::ScopedFlushToZero flushToZero;
    std::vector<float> tone(mBlockSize), hazards(mBlockSize), left(mBlockSize), right(mBlockSize);
    const float* const inputs[] = {tone.data(), hazards.data()};
    float* const outputs[] = {left.data(), right.data()};
    // The frames are added after the block, so now() gives its start while it is processed.
    for (; count > 0; --count, mFramesDone += mBlockSize) {
        // A new generator for each block, seeded by its position, makes the second input the same
        // whenever a run is repeated. It contains infinities and NaN at times.
        Mutator values(static_cast<uint32_t>(mFramesDone) + 1);
        for (uint32_t i = 0; i < mBlockSize; ++i) {
            tone[i] = std::sin(static_cast<float>(mFramesDone + i) / 3);
            hazards[i] = values.real();
        }
        EngineCore_Process(mCore.get(), inputs, outputs, mBlockSize, now());
    }
}

const std::vector<std::string>& Instance::unitNames() {
    static const std::vector<std::string> names = [] {
        // The first call makes an instance of its own, so it must come while no other is alive:
        // both would use the same `gFastMemory`.
        const Instance instance(1);
        std::vector<std::string> found;
        for (const UnitDef* def : instance.mWorld->mHidden->mLibrary.unitDefs.items())
            found.push_back(def->mName);
        std::ranges::sort(found);
        return found;
    }();
    return names;
}

void Instance::sendReply(uint32_t, Bytes message) { requireWellFormed(message); }

void* Instance::alloc(size_t size) {
    // Compared with the room that is left, since adding a huge size to the sum could overflow. A
    // request beyond the limit gets null, as from a host whose memory has run out.
    void* const block = size <= kBulkBytes - mBulkBytes ? TestHost::alloc(size) : nullptr;
    if (block)
        mBulkBytes += mBulkBlocks[block] = size;
    return block;
}

void Instance::free(void* block) {
    // at() throws for a block that alloc() did not hand out, a null one included.
    mBulkBytes -= mBulkBlocks.at(block);
    mBulkBlocks.erase(block);
    TestHost::free(block);
}

// NTP time, with seconds in the upper 32 bits and the fraction in the lower: 24000 frames give
// 1000.5 seconds. Shifting before dividing keeps the fraction, and holds for fewer than 2^32
// frames.
uint64_t Instance::now() const { return (kStartSeconds << 32) + (mFramesDone << 32) / kSampleRate; }

} // namespace zelkor::fuzz
