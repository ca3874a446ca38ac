// Gathers the bytes of a stream until they make whole frames, and hands those out without a copy.
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>
#include <vector>

namespace zuzarader {

/// What every stream transport carries both ways: a 4-byte big-endian payload length, then the payload, one packet.
struct StreamFrame {
    static constexpr size_t kLengthBytes = 4;

    static std::array<uint8_t, kLengthBytes> lengthField(size_t payloadBytes) {
        std::array<uint8_t, kLengthBytes> field;
        zelkor::storeBig(field.data(), static_cast<uint32_t>(payloadBytes));
        return field;
    }
};

/// Gathers `StreamFrame`s.
class FrameBuffer {
public:
    static constexpr size_t kLengthBytes = StreamFrame::kLengthBytes;

    /// Where the next read goes. Frames taken earlier are no longer valid.
    zelkor::MutableBytes room() {
        if (mBegin != 0) {
            std::memmove(mBytes.data(), mBytes.data() + mBegin, mEnd - mBegin);
            mEnd -= mBegin;
            mBegin = 0;
        }
        mBytes.resize(std::max(mBytes.size(), mEnd + kMinRead));
        return zelkor::MutableBytes(mBytes).subspan(mEnd);
    }

    void commit(size_t bytesRead) { mEnd += bytesRead; }

    /// The length that the next frame claims, as soon as it is known.
    std::optional<uint32_t> nextLength() const {
        if (mEnd - mBegin < kLengthBytes)
            return {};
        return zelkor::loadBig<uint32_t>(&mBytes[mBegin]);
    }

    /// The next frame's payload, once it is whole.
    std::optional<zelkor::Bytes> take() {
        const auto length = nextLength();
        if (!length || mEnd - mBegin < kLengthBytes + *length)
            return {};
        mBegin += kLengthBytes + *length;
        return zelkor::Bytes(mBytes).subspan(mBegin - *length, *length);
    }

private:
    static constexpr size_t kMinRead = 8192;

    std::vector<uint8_t> mBytes;
    size_t mBegin = 0;
    size_t mEnd = 0;
};

} // namespace zuzarader
