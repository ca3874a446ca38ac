// How the host answers a client itself. Any thread may call; it may wait as long as the transport does for a client
// that is slow to read.
#pragma once

#include "core/client_boundary.h"
#include "core/osc_transport.h"

#include <optional>
#include <string_view>
#include <vector>

namespace zelkor {

/// The source of the host's own definition loads at boot.
constexpr int32_t kBootSource = -1;
/// The source of the host's own commands whose replies nobody wants.
constexpr int32_t kSilentSource = -2;

/// Who asked for what, and so how the answer reads.
struct Requester {
    int32_t source;
    std::string_view name;                ///< The verb as the client sent it; a literal.
    std::optional<int32_t> bufnum = {};   ///< Ends the answer, for a verb on a buffer.
    std::vector<uint8_t> completion = {}; ///< A packet for the engine once the work has succeeded, or empty.
};

/// Why the boundary refused a push, in the client's words. Null when it did not.
const char* refusalText(BoundaryStatus status);

class Responder {
public:
    Responder(ClientBoundary* boundary, IOscTransport& transport) : mBoundary(boundary), mTransport(transport) {}

    void sendToSource(int32_t source, Bytes message);

    /// Hands the completion message to the engine, then sends "/done".
    void finishWithDone(const Requester& requester);
    void sendFail(const Requester& requester, std::string_view text);

    /// "/zuzarader/error" about a packet that the boundary refused.
    void sendBoundaryError(int32_t source, Bytes packet, const char* refusal);

private:
    ClientBoundary* mBoundary;
    IOscTransport& mTransport;
};

} // namespace zelkor
