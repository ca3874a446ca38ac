#include "orchestration/devices/switch_plan.h"

#include "core/core.h"

#include <algorithm>
#include <cmath>

namespace zelkor {
namespace {

bool namesADevice(std::string_view name) { return namesAnOutput(name) && namesAnInput(name); }

struct DeviceMatch {
    bool anyDriver = false; ///< It was looked for on every driver.
    std::string driver;
    std::string device; ///< As the driver lists it.
    bool found = false;
};

/// The name itself goes before a numbered variant.
DeviceMatch findDeviceByName(std::string_view name, std::span<const DeviceAddress> pairs) {
    if (name.empty())
        return {};
    auto found = std::ranges::find(pairs, name, &DeviceAddress::device);
    if (found == pairs.end())
        found = std::ranges::find_if(pairs,
                                     [&](const DeviceAddress& pair) { return isNumberedVariant(pair.device, name); });
    if (found == pairs.end())
        return {};
    return {.driver = found->driver, .device = found->device, .found = true};
}

/// Looks on one driver, or on all of them when `driver` is empty.
DeviceMatch findDevice(const std::string& driver, const std::string& name, std::span<const DeviceAddress> pairs) {
    if (driver.empty()) {
        DeviceMatch match = findDeviceByName(name, pairs);
        match.anyDriver = true;
        return match;
    }
    std::vector<DeviceAddress> own;
    std::ranges::copy_if(pairs, std::back_inserter(own),
                         [&](const DeviceAddress& pair) { return pair.driver == driver; });
    return findDeviceByName(name, own);
}

/// Names that stand for no device are always available.
bool deviceAvailable(const SwitchContext& context, const std::string& driver, const std::string& name) {
    return !namesADevice(name) || findDevice(driver, name, context.pairs).found;
}

class Planner {
public:
    Planner(const SwitchRequest& request, const SwitchContext& context) : mRequest(request), mContext(context) {
        mPlan.input = request.input;
        mPlan.rate = request.rate;
    }

    SwitchPlan plan() && {
        if (!mContext.hasSession || resolveDevices()) {
            chooseRate();
            chooseInputs();
            decideHotOrCold();
        }
        return std::move(mPlan);
    }

private:
    bool resolveDevices() {
        const std::string driver = chooseTargetDriver();
        if (!resolveDevice(mRequest.output, driver) || !resolveDevice(mRequest.input, driver))
            return false;
        if (mPlan.crossDriver && mPlan.crossDriverName == kAsioDriver && !mRequest.output.empty() &&
            !namesAnInput(mPlan.input))
            mPlan.input = mPlan.crossDriverDevice;
        return true;
    }

    std::string chooseTargetDriver() {
        const std::string& requested = mContext.requestedDriver;
        if (!mRequest.allowDriverChange() || requested.empty() || requested == mContext.currentDriver)
            return mContext.currentDriver;
        mPlan.keptDriver = !bothAvailableOn(requested) && bothAvailableOn(mContext.currentDriver);
        return mPlan.keptDriver ? mContext.currentDriver : requested;
    }

    bool bothAvailableOn(const std::string& driver) const {
        return deviceAvailable(mContext, driver, mRequest.output) && deviceAvailable(mContext, driver, mRequest.input);
    }

    bool resolveDevice(const std::string& name, const std::string& driver) {
        if (!namesADevice(name))
            return true;
        const DeviceMatch match = findDevice(driver, name, mContext.pairs);
        if (!match.found)
            mPlan.error =
                "device '" + name + "' not available on driver '" + (driver.empty() ? "(none)" : driver) + "'";
        else if (match.driver != mContext.currentDriver && !mPlan.crossDriver) {
            mPlan.crossDriver = true;
            mPlan.crossDriverName = match.driver;
            mPlan.crossDriverDevice = match.device;
        }
        return match.found;
    }

    bool leavesWirelessRate() const {
        const std::string& target = mRequest.output.empty() ? mContext.pinnedOutput : mRequest.output;
        return mContext.hasSession && mContext.preWirelessRate > 0 &&
               mContext.preWirelessRate != wholeHertz(mContext.currentRate) &&
               listHasMatchingName(mContext.wirelessNames, mContext.currentOutput) &&
               !listHasMatchingName(mContext.wirelessNames, target);
    }

    void chooseRate() {
        if (mPlan.rate > 0)
            return;
        double nearest = nearestRate(mContext.outputRates, mContext.currentRate);
        if (nearest == 0)
            nearest = nearestRate(mContext.inputRates, mContext.currentRate);

        if (leavesWirelessRate()) {
            mPlan.rate = mContext.preWirelessRate;
            mPlan.rateRestored = true;
        } else if (nearest != 0) {
            mPlan.rate = nearest;
            mPlan.rateSnapped = true;
        } else if (!mRequest.output.empty() && mContext.rememberedRate > 0) {
            mPlan.rate = mContext.rememberedRate;
        }
    }

    void chooseInputs() {
        if (!namesAnInput(mPlan.input) || mContext.currentInputs != 0)
            return;
        mPlan.inputsWanted = inputChannelCount(-1, mContext.requestedInputs, -1);
        mPlan.inputsOn = inputChannelCount(-1, mContext.requestedInputs, mContext.inputDeviceChannels);
    }

    void decideHotOrCold() {
        const bool coldWanted = mRequest.forceCold || mPlan.inputsOn >= 0;
        const auto changes = [&](int32_t current, int32_t ofDevice) {
            const bool counts = mContext.hasSession && !coldWanted && ofDevice > 0;
            return (counts ? ofDevice : std::max(current, 0)) != current;
        };
        const bool rateChanges = mPlan.rate > 0 && mPlan.rate != mContext.currentRate;
        const bool channelsChange = changes(mContext.currentOutputs, mContext.outputDeviceChannels) ||
                                    changes(mContext.currentInputs, mContext.plannedInputChannels);

        const bool rateCold = rateChanges && !(mContext.capabilities & kGuestFollowsRate);
        mPlan.channelsCold = channelsChange && !(mContext.capabilities & kGuestFollowsChannels);
        mPlan.cold = coldWanted || mPlan.crossDriver || rateCold || mPlan.channelsCold;
        mPlan.hotChange = !mPlan.cold && (rateChanges || channelsChange);
    }

    const SwitchRequest& mRequest;
    const SwitchContext& mContext;
    SwitchPlan mPlan;
};

} // namespace

bool listsRate(std::span<const double> rates, double rate) {
    return std::ranges::count(rates, wholeHertz(rate), wholeHertz) > 0;
}

double nearestRate(std::span<const double> rates, double wanted) {
    if (rates.empty() || wanted <= 0 || listsRate(rates, wanted))
        return 0;
    return *std::ranges::min_element(rates, {}, [&](double rate) { return std::abs(rate - wanted); });
}

SwitchPlan planSwitchTarget(const SwitchRequest& request, const SwitchContext& context) {
    return Planner(request, context).plan();
}

} // namespace zelkor
