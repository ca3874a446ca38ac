// Carries a verb to its handler by the longest matching prefix.
//
// A table is filled before any thread uses it. After that `dispatch` only reads, and neither locks nor allocates.
#pragma once

#include "zuzarader/base/bytes.h"

#include <functional>
#include <string>
#include <vector>

namespace zelkor {

/// Who asked, and when. Both times are 0 for a verb that never passed the audio thread.
struct DrainCallCtx {
    int32_t source = 0;     ///< Where replies go.
    uint64_t dueTime = 0;   ///< The time tag at which the message fell due; 1 is "at once".
    uint64_t blockTime = 0; ///< The time tag of the block that routed it.
};

/// Returns whether it took the message.
using RouteHandler = std::function<bool(const DrainCallCtx&, Bytes message)>;

class RouteTable {
public:
    /// Routes "/zuzarader/" + `suffix` and every address below it. False for an empty suffix, for one of more than 52
    /// characters, and when 32 routes exist.
    bool add(std::string_view suffix, RouteHandler handler);

    /// The handler's answer; false without a handler, and for bytes that are neither a message nor a bundle.
    bool dispatch(const DrainCallCtx& call, Bytes message) const;

    /// Takes bundles, and every message that no route matches.
    RouteHandler defaultHandler;

private:
    struct Route {
        std::string prefix;
        RouteHandler handler;

        bool matches(std::string_view address) const;
    };

    const RouteHandler& handlerFor(std::string_view address) const;

    std::vector<Route> mRoutes;
};

} // namespace zelkor
