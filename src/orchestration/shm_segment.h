// The segment that other processes may watch but never write: a header, then the arena.
#pragma once

#include "platform/shared_section.h"

namespace zelkor {

struct ShmSegmentHeader;
struct ZuzaraderArena;

class ShmSegment {
public:
    /// Throws `std::runtime_error`.
    ShmSegment();

    /// Tells readers that the core has laid the arena out.
    void publish();

    ZuzaraderArena* arena() const;
    const platform::SharedSection& section() const { return mSection; }

private:
    ShmSegmentHeader& header() const;

    platform::SharedSection mSection;
};

} // namespace zelkor
