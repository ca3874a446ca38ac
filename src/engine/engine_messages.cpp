/*
 * Queues what nodes and units report while a block runs and sends it to the registered clients
 * afterwards as OSC messages. The Node_ functions push into three fixed queues in the world's
 * hidden state, and World_FlushMessages drains them or World_DropMessages empties them unsent.
 * Triggers and notifications are stored by value, while a node reply owns a block from the
 * real-time pool that must be freed on whichever path it leaves by. A full queue loses the
 * message: triggers and notifications are counted, and lost replies are logged through rate
 * limiters.
 */
#include "engine/engine_messages.h"

#include "engine/error_text.h"
#include "engine/hidden_world.h"
#include "engine/node_functions.h"
#include "engine/reply.h"
#include "engine/world_functions.h"

namespace zelkor::engine {
namespace {

/// The host acts on messages under this prefix, so a definition must not be able to forge one.
constexpr std::string_view kHostPrefix = "/zuzarader/";

// The longest notice is a refusal, and it fits: 24 bytes of address, 8 of type tags, 4 of ID, 12
// for "/s_newargs" and at most 40 of error text make 88.
constexpr size_t kNoticeSize = 128;

void queue(World& world, const NodeNotifyMsg& notification) {
    EngineMessages& messages = world.mHidden->mMessages;
    if (!messages.mNotifications.push(notification))
        ++messages.mDropCount;
}

void TriggerMsg_Send(const ClientRegistry& clients, const TriggerMsg& trigger) {
    clients.sendToAll(OscBuffer<kNoticeSize>("/tr", trigger.nodeID, trigger.triggerID, trigger.value).finish());
}

void NodeReplyMsg_Send(World& world, const NodeReplyMsg& reply) {
    OscBuffer<kMaxReplySize> message(reply.name, reply.nodeID, reply.replyID);
    for (const float value : reply.values)
        message.add(value);
    // A reply that outgrew the buffer is dropped whole, so clients never get one with values
    // missing.
    if (!message.writer().overflowed())
        world.mHidden->mClients.sendToAll(message.finish());
    else if (world.mHidden->mMessages.mReplyRefused.admit())
        World_Print(world, "[Node_SendReply] ERROR: buffer overflow — dropped %.*s for node %d",
                    static_cast<int>(reply.name.size()), reply.name.data(), reply.nodeID);
}

void NodeNotifyMsg_Send(const ClientRegistry& clients, const NodeNotifyMsg& notification) {
    static constexpr std::string_view kAddresses[] = {"/n_go", "/n_end", "/n_on", "/n_off", "/n_move", "/n_info"};
    static constexpr std::string_view kCommands[] = {"/s_new", "/s_newargs", "/g_new", "/p_new"};
    const NodePlace& place = notification.place;

    if (notification.event == NodeEvent::refused) {
        ErrorTextBuffer text;
        OscBuffer<kNoticeSize> message("/zelkor/node/refused", place.id, kCommands[notification.commandIndex],
                                       ErrorText(notification.error, text, notification.lookupID));
        return clients.sendToAll(message.finish());
    }
    // The event is the index into kAddresses, so the order there must follow NodeEvent; refused
    // has no entry and has to return before this.
    OscBuffer<kNoticeSize> message(kAddresses[static_cast<size_t>(notification.event)], place.id, place.parent,
                                   place.prev, place.next, int32_t{place.isGroup});
    if (place.isGroup)
        message.add(place.head, place.tail);
    clients.sendToAll(message.finish());
}

} // namespace

void Node_Notify(Node& node, NodeEvent event) {
    NodeTreeMirror& mirror = node.mWorld->mHidden->mMirror;
    const NodePlace place = Node_Place(node);
    if (event == NodeEvent::started)
        NodeTreeMirror_Add(mirror, place, node.mDef->mName);
    else if (event == NodeEvent::moved)
        NodeTreeMirror_Move(mirror, place, node.mDef->mName);
    else if (event == NodeEvent::ended)
        NodeTreeMirror_Remove(mirror, place.id);

    // The mirror above shows nodes with negative IDs too, but clients hear of those only when they
    // query them. A full queue leaves the mirror correct, since it was updated first.
    if (place.id >= 0 || event == NodeEvent::queried)
        queue(*node.mWorld, {event, place});
}

void Node_NotifyRefused(World& world, int32_t id, int32_t commandIndex, Error error) {
    // The lookup ID is copied now because the message is formatted only at the flush, when a later
    // lookup may have replaced it.
    if (id >= 0)
        queue(world, {NodeEvent::refused, {.id = id}, error, commandIndex, world.mHidden->mLastLookupID});
}

void Node_SendTrigger(Node& node, int32_t triggerID, float value) {
    EngineMessages& messages = node.mWorld->mHidden->mMessages;
    if (!messages.mTriggers.push({node.mID, triggerID, value}))
        ++messages.mDropCount;
}

void ReplyTarget_ReportOverflow(const ReplyTarget& target) {
    if (!target.context)
        return;
    World& world = *target.context;
    // The count is zero while the limiter holds the line back, so one test both decides on
    // printing and supplies the total.
    if (const uint64_t count = world.mHidden->mMessages.mReplyOverflow.admit())
        World_Print(world,
                    "ERROR: a reply to source %d did not fit its buffer and was dropped: buffer overflow (%llu so far)",
                    static_cast<int32_t>(target.targetID), static_cast<unsigned long long>(count));
}

void Node_SendReply(Node& node, int32_t replyID, std::string_view name, std::span<const float> values) {
    World& world = *node.mWorld;
    EngineMessages& messages = world.mHidden->mMessages;
    // An OSC string ends at its first zero byte, so the name is cut there before the prefix test
    // and the copy; without a zero it stays whole.
    name = name.substr(0, name.find('\0'));
    const int nameLength = static_cast<int>(name.size());

    if (name.starts_with(kHostPrefix)) {
        if (messages.mReplyRefused.admit())
            World_Print(world, "[Node_SendReply] ERROR: reserved address — dropped %.*s for node %d", nameLength,
                        name.data(), node.mID);
        return;
    }

    // One block holds both parts: three values and the name "/peak" take 12 + 8 = 20 bytes.
    const size_t size = values.size_bytes() + alignUp(name.size(), 4);
    auto* const block = static_cast<float*>(World_Alloc(world, size));
    if (!block) {
        if (messages.mReplyWithoutMemory.admit())
            World_Print(
                world, "[Node_SendReply] ERROR: World_Alloc(%zu) failed — dropped %.*s for node %d (RT pool exhausted)",
                size, nameLength, name.data(), node.mID);
        return;
    }
    // The values go first, so the floats are aligned and their pointer is also the one to free.
    // The name follows directly, without a terminator, as its view carries the length.
    char* const nameCopy = reinterpret_cast<char*>(std::ranges::copy(values, block).out);
    std::ranges::copy(name, nameCopy);

    if (!messages.mReplies.push({node.mID, replyID, {block, values.size()}, {nameCopy, name.size()}})) {
        if (messages.mReplyWithoutRoom.admit())
            World_Print(world, "[Node_SendReply] ERROR: mNodeMsgs FIFO full — dropped %.*s for node %d", nameLength,
                        name.data(), node.mID);
        // Only a successful push hands the block to the queue.
        World_Free(world, block);
    }
}

void World_FlushMessages(World& world) {
    EngineMessages& messages = world.mHidden->mMessages;
    const ClientRegistry& clients = world.mHidden->mClients;
    for (const TriggerMsg& trigger : messages.mTriggers.take())
        TriggerMsg_Send(clients, trigger);
    for (const NodeReplyMsg& reply : messages.mReplies.take()) {
        NodeReplyMsg_Send(world, reply);
        // Freed whether or not the reply was sent, and only afterwards, since the name lies in the
        // same block.
        World_Free(world, reply.values.data());
    }
    // Taken even when there are no clients, or old notifications would fill the queue.
    const auto notifications = messages.mNotifications.take();
    if (!clients.empty())
        for (const NodeNotifyMsg& notification : notifications)
            NodeNotifyMsg_Send(clients, notification);
}

void World_DropMessages(World& world) {
    EngineMessages& messages = world.mHidden->mMessages;
    messages.mTriggers.take();
    for (const NodeReplyMsg& reply : messages.mReplies.take())
        World_Free(world, reply.values.data());
    messages.mNotifications.take();
}

} // namespace zelkor::engine
