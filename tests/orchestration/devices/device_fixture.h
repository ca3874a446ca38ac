// A whole engine on scripted sound cards, under a clock that only the test moves.
#pragma once

#include "orchestration/devices/scripted_drivers.h"
#include "orchestration/engine_parts.h"
#include "support/running_engine.h"

namespace zelkor::test {

inline const Card kSpeakers{.driver = "A", .name = "Speakers"};
inline const Card kPhones{.driver = "A", .name = "Phones"};
inline const Card kMic{.driver = "A", .name = "Mic", .outputs = 0, .inputs = 1};
inline const Card kRack{.driver = "B", .name = "Rack", .outputs = 8, .inputs = 4, .rates = {96000}};

template <class Change>
Card with(Card card, Change change) {
    change(card);
    return card;
}

class DeviceFixture : public RunningEngine {
protected:
    DeviceFixture() {
        config.manualAudioPump = config.fixedStartTime = false;
        config.inputChannels = 0;
        config.watchdogEnabled = true;
        config.clockMs = [this] { return timeFliesInSilence && drivers->silent() ? now += 1000 : now.load(); };
    }
    ~DeviceFixture() override { engine.shutdown(); }

    /// Boots on these cards and subscribes. What the boot opened is left in `bootOpens`.
    void start(std::vector<Card> cards, smoothie::Names moreDrivers = {}) {
        config.driverFactory = drivers = std::make_shared<ScriptedDrivers>(std::move(cards), std::move(moreDrivers));
        boot();
        bootOpens = drivers->takeOpens();
        send("/zuzarader/notify");
        replies.await("/zuzarader/audio/source");
    }

    /// Returns when the device lane has dealt with all notices and jobs so far.
    void settle() {
        engine.parts()->lane.runOnDeviceLane([] {});
    }

    /// Returns when the request is waiting out its debounce.
    template <class... Arguments>
    void requestSwitch(const Arguments&... arguments) {
        send("/zuzarader/devices/switch", arguments...);
        replies.pick("/zuzarader/devices/switch.reply 1");
        ASSERT_TRUE(engine.parts()->control.gateway().waitUntilIdle(std::chrono::seconds(60)));
    }

    /// The arguments of the "switch.done" that follows.
    template <class... Arguments>
    std::string switchTo(const Arguments&... arguments) {
        requestSwitch(arguments...);
        now += 500;
        return answer("devices/switch.done");
    }

    /// The arguments of the verb's reply.
    template <class... Arguments>
    std::string ask(const std::string& verb, const Arguments&... arguments) {
        send("/zuzarader/" + verb, arguments...);
        return answer(verb + ".reply");
    }

    std::string answer(const std::string& verb) {
        const std::string address = "/zuzarader/" + verb + " ";
        const std::string reply = replies.pick(address);
        return reply.substr(std::min(address.size(), reply.size()));
    }

    void changeDevices(smoothie::DeviceChange change = smoothie::DeviceChange::devicesChanged) {
        drivers->notify(change);
        settle();
    }

    std::string current() { return ask("devices/current"); }
    double engineRate() { return coreSampleRate(engine.core()); }
    /// How often the synthesis engine has been rebuilt.
    uint32_t rebuilds() { return coreGuestGeneration(engine.core()) - kFirstGeneration; }

    static constexpr uint32_t kFirstGeneration = 1;

    std::atomic<int64_t> now = 1'000'000;
    std::atomic<bool> timeFliesInSilence = false;
    std::shared_ptr<ScriptedDrivers> drivers;
    smoothie::Names bootOpens;
};

} // namespace zelkor::test
