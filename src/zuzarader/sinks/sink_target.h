// The three kinds of destination behind a sink.
#pragma once

#include "zuzarader/heap/allocator.h"
#include "zuzarader/sinks/sinks.h"

#include <atomic>

namespace zuzarader {

class SinkTarget : public RuntimeRecord {
public:
    virtual ~SinkTarget() = default;

    /// A direct target is called on the sender's thread at once; any other on the drain thread when the time comes.
    virtual bool isDirect() const { return false; }
    virtual bool deliver(zelkor::Bytes message, TimeTag time) = 0;
};

using MidiHookField = std::atomic<const MidiSinkHook*>;

/// Null when the text names nothing that can be reached. `hook` outlives the target.
std::unique_ptr<SinkTarget> makeSinkTarget(SinkType type, std::string_view text, const MidiHookField& hook);

} // namespace zuzarader
