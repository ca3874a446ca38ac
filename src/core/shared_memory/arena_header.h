// The arena's description of itself: a reader in another process finds everything through these tables.
#pragma once

#include "core/shared_memory/words.h"

#include <cstddef>

namespace zelkor {

enum class AreaKind : uint32_t {
    none,
    publicRegions,
    streams,
    transport,
    guestWindow,
    guestPrivate,
    assetsLane, ///< This kind and those after it may lie outside the arena.
    returnsLane,
    guestBulk,
    guestFast,
    ownPool = 13,
    guestMemory,
};

enum class AreaPlacement : uint32_t { absent, inArena, inCommandSegment, atAddress };

/// A large span of memory.
struct ArenaArea {
    AreaKind kind;
    AreaPlacement placement;
    uint64_t base; ///< An offset, or an address in the server process.
    uint64_t size;

    bool operator==(const ArenaArea&) const = default;
};
static_assert(sizeof(ArenaArea) == 24);

enum class RegionKind : uint32_t {
    none,
    metrics,
    nativeStats,
    clockOffset,
    clockState,
    sampleClock,
    channelMap,
    scope,
    tapStreams,
    controlBlock,
    transportWord,
    inRing,
    outRing,
    nrtRing,
    guestWindow,
    guestConfig,
    guestNotify,
    controlRing,
    metricsHistory,
    paramTable,
    drainLog,
};

enum class RegionOwner : uint32_t { core = 1, guest, boundary, outside };
enum class RegionCadence : uint32_t { everyBlock = 1, occasional, oncePerGuest };
/// What a region outlives: everything, the guests of one arena, or not even a guest.
enum class RegionLifetime : uint32_t { forever = 1, arena, guest };

inline constexpr uint32_t kAudiencePublic = 1;
inline constexpr uint32_t kAudienceTransport = 8;

struct ArenaRegion {
    RegionKind kind;
    uint32_t offset; ///< From the start of the arena.
    uint32_t size;
    RegionOwner owner;
    uint32_t audience;
    RegionCadence cadence;
    uint32_t tier;
    RegionLifetime lifetime;
    uint32_t parameters[8];
};
static_assert(sizeof(ArenaRegion) == 64 && offsetof(ArenaRegion, parameters) == 32);

struct ArenaHeader {
    static constexpr uint32_t kMagic = 0x43574152;
    static constexpr uint32_t kVersion = 2;
    static constexpr uint32_t kReservation = 4096;
    static constexpr uint32_t kMaxAreas = 16;
    static constexpr uint32_t kMaxRegions = 48;

    uint32_t magic;
    uint32_t version;
    uint32_t reservation;
    uint32_t coreIndex;
    uint32_t arenaSize;
    uint32_t coreHalfSize;
    uint32_t guestHalfOffset;
    uint32_t guestHalfSize;
    uint32_t areaCount;
    uint32_t areaEntrySize;
    uint32_t regionCount;
    uint32_t regionEntrySize;
    SharedWord published;  ///< Stored last: whoever sees 1 sees a whole header.
    SharedWord guestEpoch; ///< Odd between guests.
    uint64_t reserved;
    ArenaArea areas[kMaxAreas];
    ArenaRegion regions[kMaxRegions];

    bool hasGuest() const { return guestEpoch.load(std::memory_order_acquire) % 2 == 0; }
    uint32_t guestGeneration() const { return guestEpoch.load(std::memory_order_acquire) / 2; }

    /// The first entry of a kind, or null.
    const ArenaArea* find(AreaKind kind) const;
    const ArenaRegion* find(RegionKind kind) const;
};
static_assert(sizeof(ArenaHeader) == 3520 && offsetof(ArenaHeader, published) == 48);
static_assert(offsetof(ArenaHeader, areas) == 64 && offsetof(ArenaHeader, regions) == 448);

} // namespace zelkor
