/*
 * Lays out a shared section as a header followed directly by the arena. The constructor records
 * both sizes, and `publish` writes the magic separately, once the arena is ready.
 */
#include "orchestration/shm_segment.h"

#include "core/shared_memory/arena.h"
#include "core/shared_memory/segments.h"

namespace zelkor {

ShmSegment::ShmSegment()
    : mSection("zuzarader-arena", sizeof(ShmSegmentHeader) + sizeof(ZuzaraderArena),
               platform::SharedSection::Sharing::readOnly) {
    header().headerBytes = sizeof(ShmSegmentHeader);
    header().arenaBytes = sizeof(ZuzaraderArena);
}

void ShmSegment::publish() { header().magic = ShmSegmentHeader::kMagic; }

// One header past the start, where the arena begins.
ZuzaraderArena* ShmSegment::arena() const { return ZuzaraderArena::over(&header() + 1); }

ShmSegmentHeader& ShmSegment::header() const { return *reinterpret_cast<ShmSegmentHeader*>(mSection.bytes().data()); }

} // namespace zelkor
