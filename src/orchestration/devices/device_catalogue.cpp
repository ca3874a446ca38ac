/*
 * Builds the table of devices from what the session's drivers list, keeps it between calls, and
 * answers questions about names, rates, channel counts and defaults. listDevices walks the
 * drivers, visibleNames filters their lists, addToTable merges each name into one entry per
 * driver, and describe supplies what a probe doesn't know. Two caches work together: the table can
 * be dropped on its own, and the next build then takes over the descriptions that are still
 * wanted. Some questions are answered from the table, others go straight to the session, so their
 * answers can be newer than the table.
 */
#include "orchestration/devices/device_catalogue.h"

#include "orchestration/config_clock.h"
#include "orchestration/devices/driver_scan.h"
#include "orchestration/engine_parts.h"

#include <algorithm>

namespace zelkor {

using smoothie::DeviceDescription;

namespace {

constexpr int64_t kDriverListLifeMs = 3000;

} // namespace

Names namesOf(const DeviceTable& table) {
    Names names;
    for (const DeviceEntry& entry : table)
        names.push_back(entry.name);
    return names;
}

Names namesOf(const DeviceTable& table, Direction direction) {
    Names names;
    for (const DeviceEntry& entry : table)
        if (entry.offers.channels(direction) > 0)
            names.push_back(entry.name);
    return names;
}

DeviceTable DeviceCatalogue::listDevices(bool rescan) {
    if (!mRig.session)
        return {};
    // An empty table counts as not built, so with no devices at all every call walks the drivers
    // again.
    if (!rescan && !deviceListCache.empty())
        return deviceListCache;

    deviceListCache.clear();
    // The old descriptions are moved out, and describe moves back those it is asked for. Whatever
    // is left in `earlier` belongs to devices no longer looked up and goes when this returns.
    Descriptions earlier = std::exchange(deviceDescriptionCache, {});
    for (const std::string& driver : mRig.session->driverNames()) {
        if (rescan)
            mRig.session->rescan(driver);
        // Outputs have to come first: the input pass then finds a two-sided device already listed
        // and adds to its entry, while a device with inputs only is appended after them.
        for (const Direction direction : {Direction::output, Direction::input})
            for (const std::string& name : visibleNames(driver, direction))
                addToTable(driver, name, direction, earlier);
    }
    return deviceListCache;
}

Names DeviceCatalogue::visibleNames(const std::string& driver, Direction direction) const {
    Names names = mRig.session->deviceNames(driver, direction);
    const DriverRegistry* registry = mRig.config.driverFactory ? mRig.config.driverFactory->registry() : nullptr;
    // Without a driver factory, or without its registry, the ASIO names pass unfiltered.
    if (driver == kAsioDriver && registry) {
        const auto hidden =
            scanAsioDrivers(*registry, [&](const std::string& line) { mRig.engineLog("%s", line.c_str()); });
        std::erase_if(names, [&](const std::string& name) { return hidden.contains(name); });
    }
    return names;
}

void DeviceCatalogue::addToTable(const std::string& driver, const std::string& name, Direction direction,
                                 Descriptions& earlier) {
    const smoothie::ProbeResult probe = mRig.session->probe(driver, name);
    // Name and driver together identify an entry, so the same name under two drivers gives two
    // rows.
    auto entry = std::ranges::find_if(
        deviceListCache, [&](const DeviceEntry& listed) { return listed.name == name && listed.driver == driver; });

    if (entry == deviceListCache.end()) {
        // Rates known from the probe spare the slow description. Only rates and buffer sizes are
        // taken over then, and the channel counts are left to the end of this method.
        DeviceDescription offers;
        if (!probe.known.rates.empty())
            offers = {probe.known.rates, probe.known.bufferSizes};
        else if (const DeviceDescription* described = describe({driver, name, direction}, earlier))
            offers = *described;
        // The insertion may move the table's storage, so `entry` has to take the iterator that it
        // returns; the code below writes through it.
        entry = deviceListCache.insert(entry, {name, driver, offers, offers.outputs > 0, offers.inputs > 0,
                                               probe.wireless, probe.pairable, probe.note});
    } else if (direction == Direction::input && probe.known.inputs < 0) {
        // The entry was made in the output pass, so the input count is asked for under the input's
        // own key. A negative count from the probe means unknown.
        if (const DeviceDescription* described = describe({driver, name, direction}, earlier)) {
            entry->offers.inputs = described->inputs;
            entry->hasInputs = described->inputs > 0;
        }
    }

    const bool output = direction == Direction::output;
    int32_t& count = output ? entry->offers.outputs : entry->offers.inputs;
    // Only a count that is still 0 is filled in, and only for the side of this pass. A probed 6
    // gives 6 and sets the flag; a probed 0 stays 0 with the flag off; an unknown output count
    // becomes 2 with the flag off. Such a device is still listed by namesOf, which looks at the
    // count and not at the flag.
    if (count == 0) {
        const int32_t probed = probe.known.channels(direction);
        count = probed >= 0 ? probed : output ? 2 : 1;
        (output ? entry->hasOutputs : entry->hasInputs) = probed > 0;
    }
}

const DeviceDescription* DeviceCatalogue::describe(const DescriptionKey& key, Descriptions& earlier) {
    // The map node itself changes maps, and map nodes stay put, so the pointer handed out remains
    // good while later descriptions are added.
    if (auto kept = earlier.extract(key))
        return &deviceDescriptionCache.insert(std::move(kept)).position->second;

    const auto& [driver, name, direction] = key;
    // The open device is not described while it is in use. Nothing is cached for it, so a later
    // listing can ask again, and the caller falls back on what the probe knows.
    if (name == mRig.openDeviceName())
        return nullptr;
    const auto description = mRig.session->describeDevice(driver, name, direction);
    return description ? &(deviceDescriptionCache[key] = *description) : nullptr;
}

Names DeviceCatalogue::listDrivers() {
    if (!mRig.session)
        return {};
    // Listed at 10000 ms, the names are reused at 12999 and made afresh at 13000. An empty list is
    // never reused.
    if (driverListCache.names.empty() || nowMillis(mRig.config) - driverListCache.listedAt >= kDriverListLifeMs) {
        driverListCache.names = mRig.session->driverNames();
        // Each driver is rescanned before its outputs are looked at, or the test would judge it by
        // its old list.
        std::erase_if(driverListCache.names, [&](const std::string& driver) {
            mRig.session->rescan(driver);
            return visibleNames(driver, Direction::output).empty();
        });
        // The time is taken after the scan, so a slow scan doesn't use up the list's life.
        driverListCache.listedAt = nowMillis(mRig.config);
    }
    return driverListCache.names;
}

CurrentDevice DeviceCatalogue::currentDevice() const {
    const auto device = mRig.openDevice();
    return device ? CurrentDevice{*device, int32_t(coreBlockFrames(mRig.engine.core))} : CurrentDevice{};
}

DeviceCatalogue::SystemDefault DeviceCatalogue::systemDefaultOutput() const {
    const std::string driver = mRig.currentDriverName();
    const std::string name = mRig.session ? mRig.session->defaultDeviceName(driver, Direction::output) : "";
    if (name.empty())
        return {};
    // A name that isn't empty can only have come from a session, so this needs no check of its
    // own.
    const smoothie::ProbeResult probe = mRig.session->probe(driver, name);
    return {name, probe.wireless, probe.isVirtual};
}

std::vector<double> DeviceCatalogue::deviceRates(const std::string& name, Direction direction) {
    if (name.empty() || !mRig.session)
        return {};
    // A sound card that is playing cannot be opened a second time to be asked.
    if (const auto open = mRig.openDevice(); open && open->name == name && direction == Direction::output)
        return open->offers.rates;

    // The first driver with a matching name decides. If its device can't be described the result
    // is empty, and no further driver is tried.
    for (const std::string& driver : mRig.session->driverNames()) {
        mRig.session->rescan(driver);
        for (const std::string& device : mRig.session->deviceNames(driver, direction))
            if (namesMatch(device, name))
                return mRig.session->describeDevice(driver, device, direction).value_or(DeviceDescription{}).rates;
    }
    return {};
}

int32_t DeviceCatalogue::deviceChannelCount(const std::string& name, Direction direction, const std::string& driver) {
    if (!namesAnInput(name) || !mRig.session)
        return -1;

    const auto open = mRig.openDevice();
    if (open && namesMatch(open->name, name) && (driver.empty() || driver == open->driver) &&
        open->offers.channels(direction) > 0)
        return open->offers.channels(direction);

    // The driver has to be equal here, and only a learned count will do; an assumed 2 or 1 falls
    // through to the session below.
    for (const DeviceEntry& entry : listDevices())
        if (entry.driver == driver && namesMatch(entry.name, name) &&
            (direction == Direction::output ? entry.hasOutputs : entry.hasInputs))
            return entry.offers.channels(direction);

    // Last resort, over all drivers: a match that can't be described is passed over for the next
    // one.
    for (const std::string& anyDriver : mRig.session->driverNames())
        for (const std::string& device : mRig.session->deviceNames(anyDriver, direction))
            if (namesMatch(device, name))
                if (const auto description = mRig.session->describeDevice(anyDriver, device, direction))
                    return description->channels(direction);
    return -1;
}

std::string DeviceCatalogue::findPreferredOutput() {
    return resolveNameInList(mRig.choices.preferredOutput, namesOf(listDevices(), Direction::output));
}

std::string DeviceCatalogue::inputToReopen() {
    if (mRig.config.inputChannels <= 0)
        return {};
    // Both names are resolved against today's list, so a preferred "Mic" that is now listed as
    // "Mic (2)" comes back as "Mic (2)".
    const Names inputs = namesOf(listDevices(), Direction::input);
    const std::string preferred = resolveNameInList(mRig.choices.preferredInput, inputs);
    return preferred.empty() ? resolveNameInList(mRig.choices.mLastInputDeviceName, inputs) : preferred;
}

bool DeviceCatalogue::isSystemDefaultEntry(const std::string& name) {
    return name == kSystemDefaultEntry && std::ranges::none_of(listDevices(), [&](const DeviceEntry& entry) {
               return entry.name == name && entry.driver == mRig.currentDriverName();
           });
}

void DeviceCatalogue::rescan(const std::string& driver) {
    // The table was built from the lists before this rescan, so it is dropped as well. The list of
    // drivers keeps its own age limit.
    mRig.session->rescan(driver);
    forgetTable();
}

std::string DeviceCatalogue::usableDefaultDevice(const std::string& driver, Direction direction) const {
    const Names names = mRig.session->deviceNames(driver, direction);
    const std::string named = mRig.session->defaultDeviceName(driver, direction);
    // A default that the driver doesn't list itself gives way to the first name listed; the result
    // is empty only if nothing is listed or that name is empty.
    return names.empty() ? "" : std::ranges::count(names, named) > 0 ? named : names.front();
}

std::string DeviceCatalogue::openDefaultDevices(int32_t inputs, int32_t outputs, std::string driver) {
    return mRig.session->open(defaultOpenRequest(inputs, outputs, std::move(driver)));
}

smoothie::OpenRequest DeviceCatalogue::defaultOpenRequest(int32_t inputs, int32_t outputs, std::string driver) const {
    const smoothie::DeviceSession& session = *mRig.session;
    if (driver.empty())
        driver = session.currentDriverName();
    // The test uses `driver` as already changed, so after the first driver with devices no other
    // replaces it. If none has devices, the driver stays as it was.
    for (const std::string& other : session.driverNames())
        if (!session.listsAnyDevice(driver) && session.listsAnyDevice(other))
            driver = other;

    // Any count but 0 asks for an input, negative ones too. If no input is found the count below
    // becomes 0, so channels are never requested from a device without a name.
    const std::string input = inputs != 0 ? usableDefaultDevice(driver, Direction::input) : "";
    return {driver,
            usableDefaultDevice(driver, Direction::output),
            input,
            {.outputs = outputs, .inputs = input.empty() ? 0 : inputs}};
}

std::string DeviceCatalogue::driverWithDefaultOutput() {
    const auto hasDefault = [&](const std::string& driver) {
        return !mRig.session->defaultDeviceName(driver, Direction::output).empty();
    };
    Names drivers = mRig.session->driverNames();
    // The active driver is tried before the others and may come up a second time in the session's
    // own order, which only repeats the test.
    drivers.insert(drivers.begin(), mRig.choices.activeDriver);
    for (const std::string& driver : drivers) {
        // A driver without a default gets one rescan and a second look, except the current one,
        // which is taken as it is.
        if (!hasDefault(driver) && driver != mRig.currentDriverName())
            rescan(driver);
        if (hasDefault(driver))
            return driver;
    }
    return {};
}

} // namespace zelkor
