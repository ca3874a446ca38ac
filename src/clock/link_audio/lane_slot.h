// Tells the input worker where a port's reader stands in Link's time. The audio thread stamps it after every block and
// never waits; the worker reads it under a sequence count, and gives up rather than spin.
#pragma once

#include "zuzarader/ports/ports.h"

#include <atomic>
#include <optional>

namespace zelkor {

class LaneSlot {
public:
    struct Stamp {
        zuzarader::PortId port;
        int64_t hostTime;      ///< At which the engine will take...
        uint32_t readPosition; ///< ...this frame of the port.
    };

    /// The port to stamp; 0 while the slot is free. Set by the control side.
    std::atomic<zuzarader::PortId> port = 0;

    void write(const Stamp& stamp) {
        ++mSequence;
        mStampedPort = stamp.port;
        mHostTime = stamp.hostTime;
        mReadPosition = stamp.readPosition;
        ++mSequence;
    }

    /// Empty until this very port has been stamped.
    std::optional<Stamp> read(zuzarader::PortId wanted) const {
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            const uint32_t sequence = mSequence;
            const Stamp stamp{mStampedPort, mHostTime, mReadPosition};
            if (sequence % 2 == 0 && sequence == mSequence)
                return stamp.port == wanted ? std::optional(stamp) : std::nullopt;
        }
        return {};
    }

private:
    static constexpr int kReadAttempts = 8;

    std::atomic<uint32_t> mSequence = 0;
    std::atomic<zuzarader::PortId> mStampedPort = 0;
    std::atomic<int64_t> mHostTime = 0;
    std::atomic<uint32_t> mReadPosition = 0;
};

} // namespace zelkor
