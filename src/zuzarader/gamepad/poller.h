// The thread that reads up to four game controllers, 250 times a second, and drives their motors. It looks for new
// ones once a second, and does nothing else while there are none.
#pragma once

#include "zuzarader/gamepad/system.h"
#include "zuzarader/osc/time_tag.h"

#include <mutex>
#include <thread>

namespace zuzarader {

/// In place of a controller's slug: all of them.
inline constexpr std::string_view kEveryGamepad = "*";

/// Called on the poller's thread.
class GamepadListener {
public:
    virtual void onConnected(const std::string& slug) = 0;
    virtual void onChange(const std::string& slug, const InputChange& change, TimeTag time) = 0;
    virtual void onDisconnected(const std::string& slug) = 0;

protected:
    ~GamepadListener() = default;
};

struct Rumble {
    std::string target;
    // 0 to 1.
    float low = 0;
    float high = 0;
    std::chrono::milliseconds durationMs{}; ///< Unless it is above 0, the motors run on.
};

class GamepadPoller {
public:
    /// Throws `std::system_error` when there is no thread to be had. Destruction stops the motors and reports every
    /// controller as gone.
    explicit GamepadPoller(GamepadListener& listener);

    /// Any thread. It is carried out in the next pass, on the controllers that are known by then.
    void rumble(Rumble command);

private:
    void poll_thread_main(std::stop_token stop, GamepadListener& listener);
    std::vector<Rumble> takeCommands();

    std::mutex mMutex;
    std::vector<Rumble> mCommands;
    std::jthread mThread;
};

} // namespace zuzarader
