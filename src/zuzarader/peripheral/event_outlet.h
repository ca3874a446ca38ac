// Where the MIDI side and the game controllers put their OSC messages.
//
// Calls come from several threads at once, and may be made under the sender's locks: an outlet must not call back.
#pragma once

#include "zuzarader/base/bytes.h"

#include <functional>

namespace zuzarader {

class EventOutlet {
public:
    /// Writes a message and returns its length, or 0 when it does not fit. It may be called again.
    using Writer = std::function<size_t(zelkor::MutableBytes)>;

    /// For the client whose verb is being run, on that verb's thread.
    virtual void reply(zelkor::Bytes message) = 0;
    /// A list of devices, for whoever has subscribed.
    virtual void announce(zelkor::Bytes message) = 0;
    /// An input event of at most `size` bytes, which is written straight into its place.
    virtual void pushEvent(size_t size, const Writer& writer) = 0;

protected:
    ~EventOutlet() = default;
};

} // namespace zuzarader
