// The one thread that delivers the queued messages of every core's sinks. It exists only while there is a sink, and
// sleeps until a message falls due or a sender wakes it.
#pragma once

#include "zuzarader/sinks/sink_record.h"

namespace zuzarader {

/// The thread holds a registry only during a pass, and may so come to be the one that destroys it.
void enlistForDraining(std::weak_ptr<SinkRegistry> sinks);

/// After a queued sink was added. If the thread cannot start, that is logged and the messages wait for the next call.
void start_drain_thread(ZuzaraderCore* log);

/// Never blocks, and makes a system call only when the thread sleeps.
void wakeDrainThread();

} // namespace zuzarader
