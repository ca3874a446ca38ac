// A first index and a count as a client sends them, for samples, buses and controls alike. Either may be any number.
#pragma once

#include "engine/osc_arg_reader.h"

namespace zelkor::engine {

/// No query may ask for more values than this, over all its runs.
inline constexpr int64_t kMaxQueriedValues = 0x3FFFFFFF;

struct Run {
    int32_t first = 0;
    int32_t count = 0;

    static Run read(OscArgReader& args) { return {args.getInt(), args.getInt()}; }

    int64_t end() const { return int64_t{first} + count; }

    /// Whether it is not empty and all of it is among the first `size` indices.
    bool liesWithin(size_t size) const { return first >= 0 && count > 0 && end() <= static_cast<int64_t>(size); }

    /// Its part among the first `size` indices, which may be empty.
    Run clippedTo(size_t size) const {
        const int64_t from = std::max(first, 0);
        const int64_t to = std::min(end(), static_cast<int64_t>(size));
        return from < to ? Run{static_cast<int32_t>(from), static_cast<int32_t>(to - from)} : Run{};
    }
};

} // namespace zelkor::engine
