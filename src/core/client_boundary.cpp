/*
 * Lets a client push messages to the core, read what it sends back and find the arena's regions,
 * working from the arena's memory. boundaryOpen checks the header and builds a view of offsets;
 * the later calls add these to the base address to reach the rings and counters. Reading has two
 * stages: a call hands out messages that still lie in the rings, and the next call gives up their
 * space. The lanes are the exception to working by offset, as they may lie outside the arena and
 * need the core's own configuration.
 */
#include "core/client_boundary.h"

#include "core/core_state.h"
#include "core/ingress.h"
#include "core/shared_memory/arena_view.h"

namespace zelkor {

/// Finds everything through the arena's header, as a reader in another process would.
struct ClientBoundary {
    // The arena's memory belongs to whoever opened the boundary on it. It must stay mapped as long
    // as the boundary is used, and closing does not release it.
    uint8_t* base;
    ArenaView view;
    ZuzaraderCore* core;
    // One tracker for each ring, because each numbers its messages separately. They live as long
    // as the boundary, so a gap between two reads is noticed too.
    SequenceTracker outSequences;
    SequenceTracker nrtSequences;

    // Does no range check of its own: it relies on the view that checkArena had built before the
    // boundary existed.
    MutableBytes bytes(const ArenaRegion& region) const { return {base + region.offset, region.size}; }
    const ArenaHeader& header() const { return *reinterpret_cast<const ArenaHeader*>(base); }
    ControlBlock& control() const { return *reinterpret_cast<ControlBlock*>(base + view.controlBlock.offset); }
    PerformanceMetrics& metrics() const { return *reinterpret_cast<PerformanceMetrics*>(base + view.metrics.offset); }

    // Built anew for each use. The rings refer to cursors and sequence words inside the arena, so
    // their state is shared and nothing is lost with the temporary.
    IngressRings ingress() const {
        ControlBlock& words = control();
        // This ring is given a lock word, unlike the two that boundaryReadEgress builds.
        const ByteRing in(bytes(view.inRing), words.inWrite, words.inRead, words.inSequence, &words.inLock);
        IngressRings rings{header(), words, in, std::nullopt};
        // An empty region means that the arena has no control ring, and the optional stays unset.
        // Otherwise the cursors stand at the start of the region and the data follows at its own
        // offset.
        if (const MutableBytes region = bytes(view.controlRing); !region.empty())
            rings.controlRing.emplace(region.subspan(offsetof(ControlRingRegion, data)),
                                      *reinterpret_cast<RingCursors*>(region.data()));
        return rings;
    }
};

namespace {

BoundaryStatus checkArena(Bytes memory, ArenaView& view) {
    // The size comes first, as the header can't be read from less memory than it fills.
    if (memory.size() < sizeof(ArenaHeader))
        return BoundaryStatus::InvalidArgument;
    const auto& header = *reinterpret_cast<const ArenaHeader*>(memory.data());
    // Nothing else in the header is relied on until the magic and version match, since another
    // version may place its fields differently.
    if (header.magic != ArenaHeader::kMagic || header.version != ArenaHeader::kVersion)
        return BoundaryStatus::UnknownLayout;
    // A true result from buildArenaView means failure.
    return buildArenaView(memory, view) ? BoundaryStatus::InvalidArgument : BoundaryStatus::Ok;
}

/// Returns how many items it filled.
size_t readRing(ByteRing ring, SequenceTracker& sequences, PerformanceMetrics& metrics, std::span<EgressItem> items) {
    size_t filled = 0;
    const DrainResult result = ring.drain([&](const RingMessage& frame) {
        // Checked before anything is counted: the frame that finds no free item is held back for a
        // later call, and must not enter the metrics or the sequence tracker twice.
        if (filled == items.size())
            return ZuzaraderDrainVerdict::HeldBack;
        metrics.egressFrames.add();
        // Done for each frame consumed, even one too short to become an item, or its number would
        // later look like a missing message.
        if (const uint32_t missing = sequences.missingBefore(frame.sequence))
            metrics.messagesMissing.add(missing);
        // A frame with nothing beyond its tag is consumed without filling an item.
        if (frame.payload.size() > kEgressTagBytes) {
            // A view into the ring, not a copy. It remains good only until the caller's next read
            // gives the space back.
            const Bytes message = frame.payload.subspan(kEgressTagBytes);
            items[filled++] = {message, frame.source, frame.sequence, loadLittle<uint64_t>(frame.payload.data())};
            metrics.egressBytes.add(static_cast<uint32_t>(message.size()));
        }
        return ZuzaraderDrainVerdict::Consumed;
    });
    if (result.corrupt())
        metrics.ringFaults.add();
    return filled;
}

MutableBytes laneOf(const ClientBoundary& boundary, AreaKind kind) {
    const ArenaArea* const area = boundary.header().find(kind);
    // An area placed at an address carries a pointer that can be used as it is, so this case needs
    // no core.
    if (area && area->placement == AreaPlacement::atAddress)
        return {reinterpret_cast<uint8_t*>(area->base), static_cast<uint32_t>(area->size)};

    // The header gives only an offset in the command segment. The core knows where that is mapped.
    const StateRef state(boundary.core);
    // The empty result covers a missing area, another placement and a core whose state can't be
    // had; boundaryRegion reports each as NoSuchRegion.
    if (!area || area->placement != AreaPlacement::inCommandSegment || !state)
        return {};
    return (kind == AreaKind::assetsLane ? state->config.assets : state->config.returns).bytes;
}

} // namespace

// The switch has no default, so compilers can warn when a new status lacks a text. A value outside
// the enumeration falls through to the last line.
const char* boundaryErrorName(BoundaryStatus status) {
    switch (status) {
    case BoundaryStatus::Ok: return "ok";
    case BoundaryStatus::InvalidArgument: return "invalid argument";
    case BoundaryStatus::UnknownLayout: return "engine layout is a version this build does not read";
    case BoundaryStatus::NoEngine: return "no engine there";
    case BoundaryStatus::NotPermitted: return "engine found but not permitted";
    case BoundaryStatus::NoSuchRegion: return "this engine has no such region";
    case BoundaryStatus::IngressFull: return "ingress ring full; retry";
    case BoundaryStatus::TooLarge: return "message larger than the ring can hold";
    case BoundaryStatus::Closed: return "engine closed";
    case BoundaryStatus::OutOfMemory: return "out of memory";
    case BoundaryStatus::NoInstance: return "no instance: the engine is between guests; wait for setup";
    case BoundaryStatus::PeerBusy: return "another peer holds the command plane";
    case BoundaryStatus::WaitTimedOut: return "the wait's time passed with nothing new";
    }
    return "unknown status";
}

// The boundary returned is empty whenever the status is not Ok. The status pointer may be null for
// callers that only test the boundary.
OwnedBoundary boundaryOpen(MutableBytes memory, BoundaryStatus* status) {
    ArenaView view{};
    OwnedBoundary boundary;
    BoundaryStatus result = checkArena(memory, view);
    if (result == BoundaryStatus::Ok) {
        // The core is looked up once, by the arena's address, and the outcome does not change the
        // status.
        ZuzaraderCore* const core = zuzarader::zuzarader_core_find(memory.data());
        // The allocation must not throw, so that running out of memory reaches the caller as a
        // status like the other failures.
        boundary.reset(new (std::nothrow) ClientBoundary{memory.data(), view, core, {}, {}});
        if (!boundary)
            result = BoundaryStatus::OutOfMemory;
    }
    if (status)
        *status = result;
    return boundary;
}

// Frees only the client's own record; the arena and the core are left alone.
void boundaryClose(ClientBoundary* boundary) { delete boundary; }

ZuzaraderCore* boundaryCore(const ClientBoundary* boundary) { return boundary ? boundary->core : nullptr; }

BoundaryStatus boundaryPush(ClientBoundary* boundary, Bytes packet, int32_t source) {
    if (!boundary)
        return BoundaryStatus::InvalidArgument;
    // Only an accepted packet is counted below, so one that is retried after IngressFull enters
    // the metrics once.
    const BoundaryStatus status = boundary->ingress().push(boundary->core, packet, source);
    if (status == BoundaryStatus::Ok) {
        boundary->metrics().ingressMessages.add();
        boundary->metrics().ingressBytes.add(static_cast<uint32_t>(packet.size()));
    }
    return status;
}

size_t boundaryReadEgress(ClientBoundary* boundary, std::span<EgressItem> items) {
    if (!boundary || items.empty())
        return 0;
    ControlBlock& control = boundary->control();
    // The items of the previous call point into the rings, so the public read positions catch up
    // with the reader's cursors only now. This must come before the new drains move those cursors,
    // or the space of messages about to be handed out would be given up as well. Callers must have
    // finished with the old items before they call again.
    control.outRead = control.outReaderCursor.load();
    control.nrtRead = control.nrtReaderCursor.load();
    coreEgressReadDone(boundary->core);

    const ArenaView& view = boundary->view;
    // Draining moves the reader's cursor, not outRead, which keeps the messages in place until the
    // next call.
    const ByteRing out(boundary->bytes(view.outRing), control.outWrite, control.outReaderCursor, control.outSequence);
    const ByteRing nrt(boundary->bytes(view.nrtRing), control.nrtWrite, control.nrtReaderCursor, control.nrtSequence);
    const size_t filled = readRing(out, boundary->outSequences, boundary->metrics(), items);
    // The second ring gets the items the first left over: with 16 items and 10 filled, up to 6.
    // When none are left its messages are held back, so a busy out ring goes first.
    return filled + readRing(nrt, boundary->nrtSequences, boundary->metrics(), items.subspan(filled));
}

void boundaryNoteUndelivered(ClientBoundary* boundary, uint32_t count) {
    if (boundary && count != 0)
        boundary->metrics().repliesUndelivered.add(count);
}

BoundaryInfo boundaryInfo(const ClientBoundary* boundary) {
    if (!boundary)
        return {};
    const PerformanceMetrics& metrics = boundary->metrics();
    // The rate, block size and channels are read from the live metrics at each call, while the
    // ring's capacity comes from the view made at opening.
    return {.sampleRate = static_cast<double>(metrics.sampleRate.get()),
            .blockFrames = metrics.blockFrames.get(),
            .inputChannels = metrics.inputChannels.get(),
            .outputChannels = metrics.outputChannels.get(),
            .ingressCapacity = boundary->view.inRing.size,
            .largestMessage = static_cast<uint32_t>(boundary->ingress().largestMessage())};
}

BoundaryStatus boundaryRegion(const ClientBoundary* boundary, BoundaryRegion kind, BoundarySpan& span) {
    if (!boundary)
        return BoundaryStatus::InvalidArgument;
    // The span is written only on success, so after an error the caller's value is unchanged. The
    // flag is true for the assets lane and the in ring alone.
    const auto found = [&](MutableBytes bytes) {
        span = {bytes, kind == BoundaryRegion::assetsLane || kind == BoundaryRegion::inRing};
        return BoundaryStatus::Ok;
    };
    // A lane may be absent, and an empty one is reported as such instead of being returned as a
    // span of no bytes.
    const auto lane = [&](AreaKind area) {
        const MutableBytes bytes = laneOf(*boundary, area);
        return bytes.empty() ? BoundaryStatus::NoSuchRegion : found(bytes);
    };
    const ArenaView& view = boundary->view;
    const uint32_t* const taps = view.taps.parameters;
    const uint32_t* const scope = view.scope.parameters;

    switch (kind) {
    case BoundaryRegion::metrics: return found(boundary->bytes(view.metrics));
    case BoundaryRegion::guestWindow: return found(boundary->bytes(view.guestWindow));
    case BoundaryRegion::assetsLane: return lane(AreaKind::assetsLane);
    case BoundaryRegion::returnsLane: return lane(AreaKind::returnsLane);
    case BoundaryRegion::tapStreams:
        // The length is worked out from the layout parameters: a header of 64 bytes and 4 guest
        // slots of 1000 bytes would give 4064.
        return found(
            {boundary->base + view.taps.offset, taps[kTapHeaderBytes] + taps[kTapSlotBytes] * taps[kTapGuestSlots]});
    case BoundaryRegion::scope:
        // Unlike the taps there is no leading header to add: the slots begin at the offset itself.
        return found({boundary->base + view.scope.offset, scope[kScopeSlots] * scope[kScopeSlotBytes]});
    case BoundaryRegion::inRing: return found(boundary->bytes(view.inRing));
    case BoundaryRegion::outRing: return found(boundary->bytes(view.outRing));
    case BoundaryRegion::nativeStats: return found(boundary->bytes(view.nativeStats));
    case BoundaryRegion::paramTable: return found(boundary->bytes(view.paramTable));
    }
    return BoundaryStatus::InvalidArgument;
}

// Gives what a reader needs to step through the scope region. The first two figures multiply to
// the size that boundaryRegion returns for it, as both come from the same parameters.
ScopeShape boundaryScopeShape(const ClientBoundary* boundary) {
    if (!boundary)
        return {};
    const uint32_t* const scope = boundary->view.scope.parameters;
    return {scope[kScopeSlots], scope[kScopeSlotBytes], scope[kScopeSlotHeaderBytes], scope[kScopeFrames],
            scope[kScopeChannels]};
}

} // namespace zelkor
