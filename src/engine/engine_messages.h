// What nodes and units have to tell the clients, held until the block is over. Engine thread only.
// The calls that queue are declared with the nodes; a full queue drops the message and counts that.
#pragma once

#include "engine/errors.h"
#include "engine/node.h"
#include "zuzarader/base/rate_limiter.h"

#include <array>
#include <span>
#include <utility>

namespace zelkor::engine {

struct TriggerMsg {
    int32_t nodeID;
    int32_t triggerID;
    float value;
};

struct NodeReplyMsg {
    int32_t nodeID;
    int32_t replyID;
    std::span<float> values; ///< The start of a pool block, which holds the name too.
    std::string_view name;
};

struct NodeNotifyMsg {
    NodeEvent event;
    NodePlace place;
    // These three are for `NodeEvent::refused`.
    Error error = Error::none;
    int32_t commandIndex = 0;
    int32_t lookupID = 0;
};

/// Every queue is emptied after every block.
inline constexpr int kMessagesPerBlock = 1023;

template <class Message>
class MessageQueue {
public:
    bool push(const Message& message) {
        if (mCount == mMessages.size())
            return false;
        mMessages[mCount++] = message;
        return true;
    }

    /// Empties the queue. What is returned lasts until the next `push`.
    std::span<const Message> take() { return {mMessages.data(), std::exchange(mCount, 0)}; }

private:
    size_t mCount = 0;
    std::array<Message, kMessagesPerBlock> mMessages;
};

struct EngineMessages {
    uint32_t mDropCount = 0; ///< Triggers and notifications together.
    RateLimiter mReplyWithoutMemory = RateLimiter::firstThenEvery(5, 0);
    RateLimiter mReplyWithoutRoom = RateLimiter::firstThenEvery(5, 0);
    RateLimiter mReplyRefused = RateLimiter::firstThenEvery(5, 1000);
    RateLimiter mReplyOverflow = RateLimiter::firstThenEvery(5, 1000); ///< Answers to a sender that did not fit.

    MessageQueue<TriggerMsg> mTriggers;
    MessageQueue<NodeReplyMsg> mReplies;
    MessageQueue<NodeNotifyMsg> mNotifications;
};

/// Sends the triggers, then the node replies, then the notifications.
void World_FlushMessages(World& world);
/// Forgets all that is queued.
void World_DropMessages(World& world);

} // namespace zelkor::engine
