// The two lanes of memory through which bulk data reaches the engine and comes back from it. Any thread may reserve a
// range or let one go; each takes a short lock.
#pragma once

#include "core/client_boundary.h"

#include <memory>
#include <mutex>

namespace zelkor {

struct ReservedRange {
    uint32_t offset; ///< From the start of the lane, which is how the engine is told of it.
    MutableBytes bytes;
};

/// The range returns to its lane when the last holder lets go.
using HeldRange = std::shared_ptr<const ReservedRange>;

class Lane {
public:
    Lane(const ClientBoundary* boundary, BoundaryRegion region) : mBoundary(boundary), mRegion(region) {}

    /// Whether the engine has this lane at present.
    bool exists() { return currentBook() != nullptr; }

    /// Null when the lane is missing or has no hole that large.
    HeldRange reserve(uint64_t size);

    uint32_t freeBytes();

private:
    struct Book;

    /// A lane that has moved or changed its size gets a new book; ranges of the old one then give nothing back.
    std::shared_ptr<Book> currentBook();

    const ClientBoundary* mBoundary;
    BoundaryRegion mRegion;
    std::mutex mMutex;
    std::shared_ptr<Book> mBook;
};

/// A range of the assets lane, or null and the reason in the client's words.
HeldRange reserveAsset(Lane& assets, uint64_t size, std::string& error);

} // namespace zelkor
