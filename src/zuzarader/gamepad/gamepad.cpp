/*
 * Runs gamepad verbs that arrive as OSC messages, and passes gamepad events to every started
 * instance. Events go from the one shared poller through the registry to the instances; commands
 * are looked up in a table and go to the calling instance or, for rumble, to the poller. The first
 * start creates the poller and the stop of the last instance ends it.
 */
#include "zuzarader/gamepad/gamepad.h"

#include "zuzarader/gamepad/instance.h"
#include "zuzarader/peripheral/verb_arguments.h"

namespace zuzarader {
namespace {

/// Passes what the poller reports on to every instance.
class GamepadRegistry final : public GamepadListener {
public:
    GamepadInstance* add(EventOutlet& outlet) {
        const std::lock_guard guard(mMutex);
        // The newcomer gets the gamepads already connected, under the same lock as the events, so
        // it neither misses a connection nor hears of one twice.
        return mInstances.emplace_back(std::make_unique<GamepadInstance>(outlet, mConnected)).get();
    }

    /// Returns whether any is left.
    bool remove(GamepadInstance* instance) {
        // Events hold this lock while they go round, so no instance is destroyed in the middle of
        // one.
        const std::lock_guard guard(mMutex);
        std::erase_if(mInstances, [&](const auto& entry) { return entry.get() == instance; });
        return !mInstances.empty();
    }

    void onConnected(const std::string& slug) override {
        const std::lock_guard guard(mMutex);
        mConnected.push_back(slug);
        for (const auto& instance : mInstances)
            instance->onConnected(slug);
    }

    void onChange(const std::string& slug, const InputChange& change, TimeTag time) override {
        const std::lock_guard guard(mMutex);
        for (const auto& instance : mInstances)
            instance->onChange(slug, change, time);
    }

    void onDisconnected(const std::string& slug) override {
        const std::lock_guard guard(mMutex);
        // Dropped from the list as well, or an instance added later would start with a gamepad
        // that has gone.
        std::erase(mConnected, slug);
        for (const auto& instance : mInstances)
            instance->onDisconnected(slug);
    }

private:
    std::mutex mMutex;
    // Owns the instances. Growth moves the pointers and not what they point to, so a handle from
    // `add` stays good until `remove`.
    std::vector<std::unique_ptr<GamepadInstance>> mInstances;
    std::vector<std::string> mConnected;
};

// Ties the poller's life to the number of instances. Its lock spans both steps of a start or a
// stop, so a start cannot slip in between the last removal and the poller's end.
class GamepadService {
public:
    static GamepadService& instance() {
        static GamepadService service;
        return service;
    }

    GamepadInstance* start(EventOutlet& outlet) {
        const std::lock_guard guard(mMutex);
        GamepadInstance* instance = mRegistry.add(outlet);
        try {
            // If this throws, the optional stays empty and the next start tries again.
            if (!mPoller)
                mPoller.emplace(mRegistry);
        } catch (const std::system_error&) {
            // The verbs still work, on an empty list.
        }
        return instance;
    }

    void stop(GamepadInstance* instance) {
        const std::lock_guard guard(mMutex);
        // With two instances, the first stop leaves the poller running and the second ends it.
        // `remove` has let go of the registry's lock by now, so an event still under way can
        // finish.
        if (!mRegistry.remove(instance))
            mPoller.reset();
    }

    void rumble(Rumble command) {
        const std::lock_guard guard(mMutex);
        // Without a poller the command is dropped, though the verb still counts as done.
        if (mPoller)
            mPoller->rumble(std::move(command));
    }

private:
    std::mutex mMutex; ///< Taken before the registry's lock, which is taken before an instance's.
    GamepadRegistry mRegistry;
    // Declared after the registry it reports to, so that it is destroyed first.
    std::optional<GamepadPoller> mPoller;
};

// Each verb returns false, and does nothing, when its arguments are wrong.

bool enable(GamepadInstance& instance, OscArgs args) {
    // Each read takes the next argument, so the order of these statements is the order in the
    // message.
    const auto target = read_text_arg(args);
    const auto flag = read_int_arg(args);
    if (!target || !flag)
        return false;
    instance.enable(*target, *flag != 0);
    return true;
}

bool rumble(GamepadInstance&, OscArgs args) {
    const auto target = read_text_arg(args);
    const auto low = read_real_arg(args);
    const auto high = read_real_arg(args);
    const auto duration = read_int_arg(args);
    if (!target || !low || !high || !duration)
        return false;
    // Levels are held to 0 to 1 before narrowing: 1.5 becomes 1 and -0.2 becomes 0.
    const auto level = [](double value) { return static_cast<float>(std::clamp(value, 0.0, 1.0)); };
    GamepadService::instance().rumble(
        {std::string(*target), level(*low), level(*high), std::chrono::milliseconds(*duration)});
    return true;
}

bool stopRumble(GamepadInstance&, OscArgs args) {
    const auto target = read_text_arg(args);
    // Only the target is set; the levels and the duration keep what `Rumble` gives them by
    // default.
    if (target)
        GamepadService::instance().rumble({std::string(*target)});
    return target.has_value();
}

bool announceDevices(GamepadInstance& instance, OscArgs) {
    instance.announceDevices();
    return true;
}

bool replyDevices(GamepadInstance& instance, OscArgs) {
    instance.replyDevices();
    return true;
}

// Accepts the verb without touching the instance, so the caller sees success rather than an
// unknown verb.
bool leaveToHost(GamepadInstance&, OscArgs) { return true; }

struct Verb {
    std::string_view address;
    bool (*run)(GamepadInstance&, OscArgs);
};

constexpr Verb kVerbs[] = {
    {"/zuzarader/gamepad/enable", enable},
    {"/zuzarader/gamepad/refresh", announceDevices},
    {"/zuzarader/gamepad/out/rumble", rumble},
    {"/zuzarader/gamepad/out/rumble_stop", stopRumble},
    {"/zuzarader/gamepad/devices/get", replyDevices},
    {"/zuzarader/gamepad/devices/list", replyDevices},
    {"/zuzarader/gamepad/notify/subscribe", replyDevices},
    {"/zuzarader/gamepad/notify/unsubscribe", leaveToHost},
};

} // namespace

OwnedGamepadHandle zuzarader_gamepad_start(EventOutlet& outlet) {
    return OwnedGamepadHandle(GamepadService::instance().start(outlet));
}

void zuzarader_gamepad_stop(GamepadInstance* handle) { GamepadService::instance().stop(handle); }

const char* zuzarader_gamepad_command(GamepadInstance& handle, zelkor::Bytes packet) {
    const auto message = osc_parse_message(packet);
    if (!message)
        return kMalformedVerb;
    // The whole address must match; there are no prefixes or patterns.
    const Verb* verb = std::ranges::find(kVerbs, message->address, &Verb::address);
    if (verb == std::end(kVerbs))
        return kUnknownVerb;
    // Null means success. An enable without its flag gives the same answer as a packet that does
    // not parse.
    return verb->run(handle, message->args) ? nullptr : kMalformedVerb;
}

} // namespace zuzarader
