// Carries one input's messages from the system's thread to a thread of our own. Under JACK the system's is a real-time
// thread of the audio graph, where waiting for one of the receiver's locks would be heard.
#pragma once

#include "zuzarader/midi/system.h"
#include "zuzarader/wait/wait_cell.h"

#include <thread>

namespace zuzarader {

class MidiInputRelay {
public:
    explicit MidiInputRelay(MidiSystem::Receiver receiver);
    /// Waits for the receiver. Nobody may be posting any more.
    ~MidiInputRelay();

    /// For one thread; neither waits nor allocates. A message that finds no room is lost.
    void post(std::chrono::microseconds stamp, zelkor::Bytes message);

private:
    static constexpr size_t kCapacity = 256 * 1024;

    void deliver(std::stop_token stop);
    void copyIn(size_t position, zelkor::Bytes bytes);
    void copyOut(size_t position, zelkor::MutableBytes bytes) const;

    const MidiSystem::Receiver mReceiver;
    const std::unique_ptr<uint8_t[]> mRing = std::make_unique_for_overwrite<uint8_t[]>(kCapacity);
    // Bytes since the start.
    std::atomic<size_t> mWritten = 0;
    std::atomic<size_t> mRead = 0;
    WaitCell mBell;
    std::jthread mThread;
};

} // namespace zuzarader
