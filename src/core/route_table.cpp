/*
 * Stores handlers by full address prefix, and for each routable message scans them all for the
 * longest match, falling back to the default handler.
 */
#include "core/route_table.h"

#include "core/osc_message.h"
#include "core/verbs.h"

namespace zelkor {
namespace {

constexpr size_t kMaxRoutes = 32;
constexpr size_t kMaxSuffixLength = 52;

} // namespace

bool RouteTable::add(std::string_view suffix, RouteHandler handler) {
    if (suffix.empty() || suffix.size() > kMaxSuffixLength || mRoutes.size() == kMaxRoutes)
        return false;
    mRoutes.push_back({std::string(kVerbPrefix).append(suffix), std::move(handler)});
    return true;
}

bool RouteTable::dispatch(const DrainCallCtx& call, Bytes message) const {
    if (!isRoutable(message))
        return false;
    const RouteHandler& handler = handlerFor(oscAddress(message));
    // An empty handler gives false here, where calling it would throw.
    return handler && handler(call, message);
}

// The prefix must end at a segment border: "/zuzarader/a" takes "/zuzarader/a/b" but not
// "/zuzarader/ab".
bool RouteTable::Route::matches(std::string_view address) const {
    return address.starts_with(prefix) &&
           (address.size() == prefix.size() || prefix.back() == '/' || address[prefix.size()] == '/');
}

const RouteHandler& RouteTable::handlerFor(std::string_view address) const {
    const Route* best = nullptr;
    for (const Route& route : mRoutes) {
        // Strictly longer, so of two equal prefixes the one added first wins.
        if ((!best || route.prefix.size() > best->prefix.size()) && route.matches(address))
            best = &route;
    }
    return best ? best->handler : defaultHandler;
}

} // namespace zelkor
