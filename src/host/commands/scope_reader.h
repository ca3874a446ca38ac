// Follows a scope slot while the audio thread writes it, and gives frames of one fixed width. One thread at a time.
#pragma once

#include "core/shared_memory/scope.h"

#include <span>
#include <vector>

namespace zelkor {

class ScopeReader {
public:
    static constexpr uint32_t kMaxFramesPerRead = 4096;

    /// Starts at the next frame to be written. Channels beyond `channels` are dropped, and missing ones read 0.
    ScopeReader(const ScopeSlot& slot, uint32_t channels);

    /// The oldest frames not yet read, interleaved; valid until the next call. It follows a slot that starts again.
    std::span<const float> read();

    /// The frames that were overwritten before they could be read.
    uint64_t skippedFrames() const { return mSkippedFrames; }

private:
    void copyFrames(uint32_t count, uint32_t slotChannels);

    const ScopeSlot& mSlot;
    uint32_t mChannels;
    uint64_t mPosition;
    uint64_t mSkippedFrames = 0;
    std::vector<float> mScratch;
};

} // namespace zelkor
