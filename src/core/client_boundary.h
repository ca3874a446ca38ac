// How code outside the core reaches an arena: it pushes packets in, reads replies out, and looks at regions.
//
// Nothing here throws, logs or waits for room. Any thread may push; an arena has one egress reader. A boundary must not
// be used once its arena is gone.
#pragma once

#include "core/core_handle.h"
#include "zuzarader/base/bytes.h"

#include <memory>

namespace zelkor {

struct PerformanceMetrics;

enum class BoundaryStatus : int32_t {
    Ok,
    InvalidArgument,
    UnknownLayout,
    NoEngine,
    NotPermitted,
    NoSuchRegion,
    IngressFull,
    TooLarge,
    Closed,
    OutOfMemory,
    NoInstance,
    PeerBusy,
    WaitTimedOut,
};

const char* boundaryErrorName(BoundaryStatus status);

struct ClientBoundary;

void boundaryClose(ClientBoundary* boundary);

struct BoundaryCloser {
    void operator()(ClientBoundary* boundary) const { boundaryClose(boundary); }
};
using OwnedBoundary = std::unique_ptr<ClientBoundary, BoundaryCloser>;

/// Checks the arena in `memory` before trusting it. Null when it fails; `status`, when given, says why.
OwnedBoundary boundaryOpen(MutableBytes memory, BoundaryStatus* status = nullptr);

/// Null when no core has installed the arena.
ZuzaraderCore* boundaryCore(const ClientBoundary* boundary);

/// Queues a message or a bundle. A refusal is the caller's to count and to answer.
BoundaryStatus boundaryPush(ClientBoundary* boundary, Bytes packet, int32_t source);

struct EgressItem {
    Bytes message; ///< In the ring; valid until the next read.
    int32_t source;
    uint32_t sequence;
    uint64_t tag;
};

/// Fills `items` from the OUT ring and then from the NRT egress ring, and returns how many it filled. The room of the
/// previous read goes back to the writers first, so a reader reads until it gets nothing before it sleeps.
size_t boundaryReadEgress(ClientBoundary* boundary, std::span<EgressItem> items);

void boundaryNoteUndelivered(ClientBoundary* boundary, uint32_t count);

/// All zero for a null boundary.
struct BoundaryInfo {
    double sampleRate = 0;
    uint32_t blockFrames = 0;
    // With the reserved lanes.
    uint32_t inputChannels = 0;
    uint32_t outputChannels = 0;
    uint32_t ingressCapacity = 0;
    uint32_t largestMessage = 0;
};

BoundaryInfo boundaryInfo(const ClientBoundary* boundary);

enum class BoundaryRegion {
    metrics = 1, ///< A `PerformanceMetrics`.
    guestWindow,
    assetsLane,
    returnsLane,
    tapStreams,
    scope, ///< Two `ScopeSlot`s: outputs, inputs.
    inRing,
    outRing,
    nativeStats,
    paramTable,
};

struct BoundarySpan {
    MutableBytes bytes;
    bool writable = false;
};

/// `NoSuchRegion` for a lane that the engine was not given.
BoundaryStatus boundaryRegion(const ClientBoundary* boundary, BoundaryRegion kind, BoundarySpan& span);

/// All zero for a null boundary.
struct ScopeShape {
    uint32_t slots = 0;
    uint32_t slotBytes = 0;
    uint32_t slotHeaderBytes = 0;
    uint32_t frames = 0;
    uint32_t channels = 0;
};

ScopeShape boundaryScopeShape(const ClientBoundary* boundary);

} // namespace zelkor
