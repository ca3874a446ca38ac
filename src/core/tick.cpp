// One block, from the clock to the scope.
#include "core/core_state.h"
#include "core/stream_writers.h"

namespace zelkor {
namespace {

BlockSpan spanOf(const BlockTiming& timing, const Guest& guest) {
    constexpr double kEra = 0x1p32; // Time tags start again at 0 in 2036.
    // One subtraction covers the wrap: 2^32 + 10 seconds gives the tag for second 10, while the
    // span's own seconds keep the full value.
    const double seconds = timing.blockTime;
    return {seconds, zuzarader::timetag_from_seconds(seconds < kEra ? seconds : seconds - kEra), guest.blockDuration()};
}

void publishStatus(CoreHostState& state, const BlockSpan& block) {
    PerformanceMetrics& metrics = state.arena().metrics;
    if (CoreClock* clock = state.clock.clock()) {
        clock->publishStatus(metrics, block.seconds, kStatusQuantum);
        clock->beatInfo(metrics, kStatusQuantum);
    }
    if (CoreLinkAudio* linkAudio = state.linkAudio)
        linkAudio->publishStatus(metrics);
    state.guest.memory().publishStatistics(metrics);
}

void performMessages(CoreHostState& state, const BlockSpan& block, bool takesMessages) {
    // Taken before the due events, so that none the flush removes is performed in this block.
    state.timed.takeRequestedFlush();
    if (takesMessages)
        state.inDrain.run();
    if (state.midiClockOut)
        state.midiClockOut->drain(block.seconds);
    // Comes after the messages, so an event stored while they run can still be performed in this
    // block if it is due by the end.
    state.timed.performDue(block,
                           [&](const DrainCallCtx& call, Bytes packet) { state.dispatchToBackend(call, packet); });
}

void renderAudio(CoreHostState& state, const BlockSpan& block) {
    BlockBuffers& buffers = state.guest.buffers();
    state.ports.readInputPorts(buffers);
    state.guest.process(block.start);
    // Cleaned between processing and the copies, so the output ports and the scope both receive
    // the cleaned samples.
    buffers.cleanOutputs();
    state.ports.writeOutputPorts(buffers);
    state.scopeFeeds[0](state.arena().scope[0], buffers.outputs(), buffers.frames());
    state.scopeFeeds[1](state.arena().scope[1], buffers.inputs(), buffers.frames());
}

} // namespace

// Sends what is spooled, makes sure a guest is ready, then runs the block between beginBlock and
// endBlock. Messages and due events come before the audio, so they can affect the block they fall
// in. Without a ready guest it leaves early, with silent outputs and the clock calls skipped.
void coreTick(CoreHostState& state, BlockTiming& timing) {
    Guest& guest = state.guest;
    state.outbox.sendSpooled();
    // A client must learn of a new guest before it hears anything from it.
    if (!guest || !guest.coreSendSetup()) {
        guest.buffers().silenceOutputs();
        // While a guest is merely not ready, messages stay undrained; they are run without one
        // only after bringing it up has failed.
        if (guest.bringUpError())
            state.inDrain.run();
        return;
    }

    const uint32_t frames = guest.buffers().frames();
    state.clock.beginBlock(timing, frames, state.linkAudio);
    const BlockSpan block = spanOf(timing, guest);
    state.outbox.setBlockTag(block.start);

    state.reports.reportDrops(block, state.timed.isBuilt());
    // Runs before this block's messages and audio, so the figures describe the state that earlier
    // blocks left.
    if (state.reports.countBlock(block))
        publishStatus(state, block);

    performMessages(state, block, timing.takesMessages);
    renderAudio(state, block);
    state.clock.endBlock(timing, frames);
}

// True only when no listed source has work: one waiting message, timed event, spooled packet,
// clock waiter or bound port is enough to require a block. The arena is tested first because its
// ring is read next.
bool blockLeftIdle(CoreHostState& state) {
    ZuzaraderArena* const arena = state.outbox.arena();
    const CoreLinkAudio* const linkAudio = state.linkAudio;
    return arena && state.guest.isIdle() && arena->inRing().empty() && !state.timed.holdsAny() &&
           !state.outbox.hasSpooled() && !state.clock.hasWaiters() && !state.ports.anyBound() &&
           !(linkAudio && linkAudio->needsEveryBlock()) &&
           !(state.midiClockOut && state.midiClockOut->needsEveryBlock());
}

void publishToLinkAudio(CoreHostState& state, uint64_t hostTime, uint32_t channels) {
    CoreLinkAudio* const linkAudio = state.linkAudio;
    if (!linkAudio || !state.guest)
        return;
    const BlockBuffers& buffers = state.guest.buffers();
    const uint32_t rate = state.arena().metrics.sampleRate.get();
    // Gives the time at the block's end in microseconds, rounded to the nearest: 512 frames at
    // 48000 Hz add 10667. An unknown time or rate skips this, which also avoids dividing by zero.
    if (hostTime != 0 && rate != 0)
        linkAudio->updateLanes(hostTime + (buffers.frames() * uint64_t{1'000'000} + rate / 2) / rate);

    // Limits the request to the outputs that exist. A single lane is published with a null second
    // side.
    const std::span<const float* const> lanes =
        buffers.outputs().first(std::min<size_t>(channels, buffers.outputs().size()));
    if (!lanes.empty())
        linkAudio->publishFrames(lanes[0], lanes.size() > 1 ? lanes[1] : nullptr, buffers.frames(), rate, hostTime,
                                 kStatusQuantum);
}

} // namespace zelkor
