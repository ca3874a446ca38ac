// The one block of memory in which the core, its guest, the client boundary and outside readers meet.
//
// Other processes map it, so every offset is part of the wire format. It is never constructed: it is laid over pages
// that are all zero, and most of them are never touched.
#pragma once

#include "core/shared_memory/arena_header.h"
#include "core/shared_memory/byte_ring.h"
#include "core/shared_memory/channel_map.h"
#include "core/shared_memory/clock_position.h"
#include "core/shared_memory/metrics.h"
#include "core/shared_memory/param_table.h"
#include "core/shared_memory/scope.h"
#include "zuzarader/clock/timeline_record.h"
#include "zuzarader/taps/taps.h"

namespace zelkor {

inline constexpr uint32_t GUEST_CONFIG_SIZE = 1024;

enum class ControlFlag : uint32_t {
    outFrameRefused = 0x1,
    bringUpFailed = 0x4,
    badInLength = 0x8,
    controlRingActive = 0x20,
};

/// The cursors of the IN, OUT and NRT egress rings.
struct ControlBlock {
    SharedWord inWrite;
    SharedWord inRead;
    SharedWord outWrite;
    SharedWord outRead;
    SharedWord nrtWrite;
    SharedWord nrtRead;
    SharedWord inSequence;
    SharedWord outSequence;
    SharedWord nrtSequence;
    SharedWord flags;
    SpinLock inLock;
    // How far the egress reader has come. It lends the messages out, and publishes these at its next read.
    SharedWord outReaderCursor;
    SharedWord nrtReaderCursor;
    uint32_t reserved;

    bool has(ControlFlag flag) const { return (flags.load() & static_cast<uint32_t>(flag)) != 0; }
    void raise(ControlFlag flag) { flags.fetch_or(static_cast<uint32_t>(flag)); }
    void clear(ControlFlag flag) { flags.fetch_and(~static_cast<uint32_t>(flag)); }
};
static_assert(sizeof(ControlBlock) == 56 && offsetof(ControlBlock, inSequence) == 24);
static_assert(offsetof(ControlBlock, flags) == 36 && offsetof(ControlBlock, outReaderCursor) == 44);

struct ControlRingRegion {
    RingCursors cursors;
    uint8_t reserved[48];
    uint8_t data[65472];

    ByteRing ring() { return {data, cursors}; }
};
static_assert(sizeof(ControlRingRegion) == 65536 && offsetof(ControlRingRegion, data) == 64);

/// Which block took which IN messages: one entry for each block that took any.
struct DrainLog {
    static constexpr uint32_t kEntries = 1024;

    struct Entry {
        uint32_t lastSequence;
        uint32_t reserved;
        uint64_t blockTag;
    };

    std::atomic<uint64_t> count;
    uint32_t capacity;
    uint32_t reserved;
    Entry entries[kEntries]; ///< Entry n is at n mod 1024.
};
static_assert(sizeof(DrainLog) == 16400 && offsetof(DrainLog, entries) == 16);

/// Audio that synths publish. The runtime's taps open and close the slots.
struct TapStreams {
    static constexpr uint32_t kGuestSlots = 32;
    static constexpr uint32_t kTrackSlots = 16;
    static constexpr uint32_t kFrames = 131072;
    static constexpr uint32_t kChannels = 2;

    struct Slot {
        zuzarader::TapStreamSlot head;
        float samples[kFrames * kChannels];
    };

    uint32_t guestSlots;
    uint32_t openCount;
    uint32_t frames;
    uint32_t changeCount;
    uint32_t reserved[4];
    Slot slots[kGuestSlots + kTrackSlots];
};
static_assert(sizeof(TapStreams) == 50333216 && offsetof(TapStreams, slots) == 32);
static_assert(sizeof(TapStreams::Slot) == 1048608 && offsetof(TapStreams::Slot, samples) == 32);

struct ZuzaraderArena {
    ArenaHeader header;
    uint8_t reserved[ArenaHeader::kReservation - sizeof(ArenaHeader)];

    // Public regions.
    PerformanceMetrics metrics;
    MetricsHistory history;
    ParamTable params;
    NativeStats nativeStats;
    std::atomic<int32_t> clockOffsetMs;
    zuzarader::TimelineRecord timeline;
    alignas(16) SampleClock sampleClock;
    ChannelMap channelMap;
    ScopeSlot scope[2]; ///< Outputs, inputs.
    TapStreams taps;

    // Transport.
    ControlBlock control;
    SharedWord transportWord;
    alignas(16) uint8_t inData[786432];
    uint8_t outData[131072];
    uint8_t nrtData[65536];
    ControlRingRegion controlRing;
    DrainLog drainLog;

    // The guest's half.
    uint8_t guestWindow[98320];
    char guestConfig[GUEST_CONFIG_SIZE];
    uint8_t guestNotify[65536];

    ZuzaraderArena() = delete;

    /// `memory` is aligned to 16 bytes and at least `sizeof(ZuzaraderArena)` long.
    static ZuzaraderArena* over(void* memory) { return static_cast<ZuzaraderArena*>(memory); }
    MutableBytes bytes() { return {reinterpret_cast<uint8_t*>(this), sizeof *this}; }

    ByteRing inRing() { return {inData, control.inWrite, control.inRead, control.inSequence, &control.inLock}; }
    ByteRing outRing() { return {outData, control.outWrite, control.outRead, control.outSequence}; }
    /// Its writers' lock is not in the arena; who only looks at the ring needs none.
    ByteRing nrtRing(SpinLock* lock = nullptr) {
        return {nrtData, control.nrtWrite, control.nrtRead, control.nrtSequence, lock};
    }
};

static_assert(sizeof(ZuzaraderArena) == 54851408);
static_assert(offsetof(ZuzaraderArena, metrics) == 4096 && offsetof(ZuzaraderArena, history) == 4544);
static_assert(offsetof(ZuzaraderArena, params) == 151488 && offsetof(ZuzaraderArena, nativeStats) == 209920);
static_assert(offsetof(ZuzaraderArena, clockOffsetMs) == 209944 && offsetof(ZuzaraderArena, timeline) == 209952);
static_assert(offsetof(ZuzaraderArena, sampleClock) == 210000 && offsetof(ZuzaraderArena, channelMap) == 210048);
static_assert(offsetof(ZuzaraderArena, scope) == 216208 && offsetof(ZuzaraderArena, taps) == 3288272);
static_assert(offsetof(ZuzaraderArena, control) == 53621488 && offsetof(ZuzaraderArena, transportWord) == 53621544);
static_assert(offsetof(ZuzaraderArena, inData) == 53621552 && offsetof(ZuzaraderArena, outData) == 54407984);
static_assert(offsetof(ZuzaraderArena, nrtData) == 54539056 && offsetof(ZuzaraderArena, controlRing) == 54604592);
static_assert(offsetof(ZuzaraderArena, drainLog) == 54670128 && offsetof(ZuzaraderArena, guestWindow) == 54686528);
static_assert(offsetof(ZuzaraderArena, guestConfig) == 54784848 && offsetof(ZuzaraderArena, guestNotify) == 54785872);

/// Lays the header out, with no guest yet. The core does so when it installs its first guest in an arena.
void writeArenaHeader(ZuzaraderArena& arena, uint32_t coreIndex);

} // namespace zelkor
