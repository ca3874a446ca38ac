/*
 * Runs the boot-time load on its own thread and queues packets that must come after it. `mLoading`
 * is the switch: it is set before the thread starts and cleared under the mutex once the queue is
 * empty or a stop has come, after which packets pass straight through. The mutex also guards the
 * queue, its byte count and `mStopping`, and the condition wakes senders that wait for room.
 */
#include "host/boot_definitions.h"

#include "core/osc_message.h"
#include "core/verbs.h"
#include "host/commands/commands.h"
#include "host/console.h"
#include "host/files/definition_files.h"

#include <algorithm>

namespace zelkor {

void BootDefinitions::start(Commands& commands, std::vector<std::string> folders, BlockCount blocks, Deliver deliver,
                            HoldOthers holdOthers) {
    mDeliver = std::move(deliver);
    mHoldOthers = std::move(holdOthers);
    // Folders without definitions need no blocks, and nothing need wait for them.
    mLoading = std::ranges::any_of(
        folders, [](const std::string& folder) { return !listDefinitionFiles(folder, true).empty(); });
    // Comes before the thread starts, or its release could run first and this hold would stay.
    if (mLoading)
        mHoldOthers(true);
    if (!folders.empty())
        mThread = std::jthread(
            [this, &commands, folders = std::move(folders), blocks = std::move(blocks)](const std::stop_token& stop) {
                load(stop, commands, folders, blocks);
                release(stop);
            });
}

void BootDefinitions::load(const std::stop_token& stop, Commands& commands, const std::vector<std::string>& folders,
                           const BlockCount& blocks) {
    constexpr std::chrono::milliseconds kBlockCheckPeriod{5};
    for (const uint32_t before = blocks(); mLoading && blocks() == before;) {
        if (stop.stop_requested())
            return;
        std::this_thread::sleep_for(kBlockCheckPeriod);
    }
    for (const std::string& folder : folders) {
        std::string error;
        const bool loaded = commands.loadDefinitionFolder(folder, error, stop);
        if (stop.stop_requested())
            return;
        logLine(loaded ? "synthdefs: loaded " + folder : "synthdefs: none from " + folder + " (" + error + ")");
    }
}

void BootDefinitions::release(const std::stop_token& stop) {
    std::unique_lock lock(mMutex);
    while (!mHeld.empty() && !stop.stop_requested()) {
        const std::vector<uint8_t> packet = std::move(mHeld.front());
        mHeld.pop_front();
        mHeldBytes -= packet.size();
        mRoom.notify_all();
        // Unlocked, so that senders can queue more during the delivery. The loop then finds those
        // too, and `mLoading` falls under the same lock that saw the queue empty, so no later
        // packet overtakes a held one.
        lock.unlock();
        mDeliver(packet);
        lock.lock();
    }
    mLoading = false;
    mRoom.notify_all();
    lock.unlock();
    if (!stop.stop_requested())
        mHoldOthers(false);
}

bool BootDefinitions::holdBehind(Bytes packet) {
    if (!mLoading || (verbOf(packet) && !isCoreVerb(packet)) || oscAddress(packet) == "/quit")
        return false;
    std::unique_lock lock(mMutex);
    // The limit is tested before the packet is added, so one packet may pass it: with 1,048,575
    // bytes held, 100 more still go in, and the next sender waits.
    mRoom.wait(lock, [&] { return !mLoading || mStopping || mHeldBytes < kHeldBytes; });
    // True here drops the packet, as the caller takes it for kept.
    if (mStopping)
        return true;
    if (!mLoading)
        return false;
    mHeld.emplace_back(packet.begin(), packet.end());
    mHeldBytes += packet.size();
    return true;
}

void BootDefinitions::stop() {
    {
        const std::lock_guard lock(mMutex);
        mStopping = true;
        mRoom.notify_all();
    }
    if (mThread.joinable()) {
        mThread.request_stop();
        mThread.join();
    }
}

} // namespace zelkor
