#include "core/guest_host.h"

#include "core/core_state.h"
#include "core/stream_writers.h"

namespace zelkor {

void GuestHost::sendReply(uint32_t target, Bytes message) {
    mState.outbox.coreSendReply(static_cast<int32_t>(target), message);
}

void GuestHost::log(std::string_view text) {
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    mState.outbox.logLine(text);
}

void* GuestHost::alloc(size_t size) { return mState.guest.memory().hostGuestAlloc(size); }

void* GuestHost::allocZeroed(size_t size) { return mState.guest.memory().allocZeroed(size); }

void GuestHost::free(void* block) { mState.guest.memory().hostGuestFree(block); }

void GuestHost::releaseAsset(uint32_t id) {
    // What a departing guest lets go of is kept for the next one.
    if (!mState.arena().header.hasGuest())
        return;
    if (AssetEntry* entry = mState.assets.assetTableFind(static_cast<int32_t>(id)))
        mState.assets.release(*entry);
}

bool GuestHost::scopeAcquire(int32_t index, int32_t channels, engine::ScopeBufferHandle& handle) {
    if (index < 0 || channels < 0 ||
        !zuzarader_taps_open(zuzarader_core_taps(mState.core), mState.arena().bytes().data(),
                             static_cast<uint32_t>(index), channels, handle))
        return false;
    handle.channels = handle.slot->channels;
    return true;
}

void GuestHost::scopePublish(engine::ScopeBufferHandle& handle, std::span<const float* const> channels,
                             uint32_t frames) {
    const CoreClock* const clock = mState.clock.clock();
    if (zuzarader_taps_owns(zuzarader_core_taps(mState.core), handle))
        feedTap(*handle.slot, channels, frames, clock ? clock->framePosition() : 0);
}

void GuestHost::scopeRelease(engine::ScopeBufferHandle& handle) {
    zuzarader_taps_close(zuzarader_core_taps(mState.core), mState.arena().bytes().data(), handle);
}

void GuestHost::clearSchedule() { mState.timed.flush(kBundleTag); }

void GuestHost::setGauge(engine::Gauge gauge, uint32_t value) {
    auto& gauges = mState.arena().metrics.gauges;
    if (const auto index = static_cast<size_t>(gauge); index < gauges.size())
        gauges[index].set(value);
}

} // namespace zelkor
