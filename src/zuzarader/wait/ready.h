// How the thread of a server sleeps: until its socket has something for it, or the server's wake pair is signalled.
//
// The wake pair is an eventfd here (`WakeEvent`) rather than a loopback datagram socket; like one, it stays readable
// from a wake until its owner reads it, so every later wait returns at once.
#pragma once

#include "platform/wake_event.h"

namespace zuzarader {

inline zelkor::platform::Result<zelkor::platform::WakeEvent> wake_pair_new() {
    return zelkor::platform::WakeEvent::create();
}

/// Any thread may wake; a failure is dropped.
inline void wake_pair_wake(const zelkor::platform::WakeEvent& wake) { wake.signal(); }

/// True when `socket` has an event; false after a wake-up or at the deadline.
inline zelkor::platform::Result<bool> socket_ready(const zelkor::platform::WakeEvent& wake,
                                                   const zelkor::platform::Descriptor& socket,
                                                   zelkor::platform::Deadline deadline) {
    const auto ready = zelkor::platform::waitForInput({&socket, &wake.descriptor()}, deadline);
    if (!ready)
        return ready.error();
    return ready->test(0);
}

/// Sleeps until `wake` is signalled or the timeout has passed, and says only whether the wait itself failed.
inline std::error_code socket_ready_timeout(const zelkor::platform::WakeEvent& wake, std::chrono::nanoseconds timeout) {
    return socket_ready(wake, {}, zelkor::platform::deadlineAfter(timeout)).error();
}

/// True for the errors that only mean "not now".
inline bool is_transient_io_error(std::error_code error) {
    return error == std::errc::operation_would_block || error == std::errc::timed_out ||
           error == std::errc::interrupted;
}

/// Sleeps until a call on `socket` that failed with `error` is worth repeating. Returns the wait's own error.
inline std::error_code waitToRetry(const zelkor::platform::WakeEvent& wake, const zelkor::platform::Descriptor& socket,
                                   std::error_code error) {
    if (is_transient_io_error(error))
        return socket_ready(wake, socket, {}).error();

    // A lack of descriptors or memory leaves the socket ready, so waiting for it would spin.
    constexpr std::chrono::milliseconds kPause(20);
    return socket_ready_timeout(wake, kPause);
}

} // namespace zuzarader
