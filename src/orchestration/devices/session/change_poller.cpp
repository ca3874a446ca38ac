/*
 * Compares fingerprints every 500 ms on a background thread, and calls back once for each
 * difference found.
 */
#include "orchestration/devices/session/change_poller.h"

#include "platform/thread.h"

#include <utility>

namespace zelkor::smoothie {

// The first fingerprint is taken by the constructing thread before the new one starts, so a change
// soon afterwards is noticed.
ChangePoller::ChangePoller(std::function<std::string()> fingerprint, std::function<void()> onChange)
    : mThread([=, this, last = fingerprint()](std::stop_token stop) mutable {
          constexpr std::chrono::milliseconds kPeriod(500);
          platform::setThreadName("cw-device-poll");
          std::unique_lock lock(mMutex);
          while (!mStopped.wait_for(lock, stop, kPeriod, [&] { return stop.stop_requested(); })) {
              const std::string now = fingerprint();
              if (std::exchange(last, now) != now)
                  onChange();
          }
      }) {}

} // namespace zelkor::smoothie
