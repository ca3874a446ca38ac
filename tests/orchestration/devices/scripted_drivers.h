// Sound cards that do as a test says. Each open device calls back from a thread of its own, far faster than real time,
// until the test takes over with `hold` and `deliver`.
#pragma once

#include "orchestration/devices/session/driver.h"

#include <condition_variable>
#include <mutex>

namespace zelkor::test {

struct Card {
    std::string driver;
    std::string name;
    int32_t outputs = 2;
    int32_t inputs = 0;
    std::vector<double> rates = {44100, 48000};
    std::vector<int32_t> bufferSizes = {64, 128, 256};
    smoothie::ProbeResult probe = {};
    int32_t latency = 0;

    // Its faults.
    std::string openError = {};
    std::string inputError = {}; ///< Only as an input.
    double refusedRate = 0;      ///< Listed, but it fails to open.
    double reportedRate = 0;     ///< What its status claims.
    bool countsUntold = false;   ///< Its status gives no channel counts.
    bool mute = false;           ///< It starts but never calls back.
    bool dead = false;
    bool mustReopen = false;
};

class ScriptedDrivers final : public smoothie::DriverFactory {
public:
    /// The drivers are those that the cards name. A driver's first card is its default.
    explicit ScriptedDrivers(std::vector<Card> cards, smoothie::Names moreDrivers = {});

    std::vector<std::unique_ptr<smoothie::Driver>> makeDeviceTypes(const smoothie::DriverOptions&) const override;
    std::chrono::milliseconds switchSettleTime() const override { return {}; }
    const DriverRegistry* registry() const override { return driverRegistry; }

    const DriverRegistry* driverRegistry = nullptr;

    // These change the hardware. Nobody hears of it before `notify`.
    void plug(Card card, bool asDefault = false);
    void unplug(const std::string& name);
    void edit(const std::string& name, const std::function<void(Card&)>& change);
    void notify(smoothie::DeviceChange change = smoothie::DeviceChange::devicesChanged);

    /// Stops the running device's callbacks. A device started later runs freely again.
    void hold();
    /// The running device is held, or mute.
    bool silent() const;
    /// Makes a held device call back for about so many frames, and waits until it has.
    void deliver(int64_t frames);

    /// Every attempt to open since the last call, as "output+input rate/buffer".
    smoothie::Names takeOpens();
    int devicesMade() const;
    /// The largest sample of the last callback.
    float lastPeak() const;

private:
    class Device;
    class Driver;

    struct Hardware {
        std::mutex mutex;
        std::condition_variable_any changed;
        std::vector<Card> cards;
        std::function<void(smoothie::DeviceChange)> notify;
        smoothie::Names opens;
        int devicesMade = 0;
        bool held = false;
        bool inCallback = false;
        int64_t framesOwed = 0;
        float lastPeak = 0;

        Card* find(const std::string& driver, const std::string& name);
    };

    smoothie::Names mDrivers;
    mutable Hardware mHardware;
};

} // namespace zelkor::test
