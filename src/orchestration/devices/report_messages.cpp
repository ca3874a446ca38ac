/*
 * Builds the OSC messages that describe devices and formats to a client. `buildDeviceReports`
 * sorts the devices into tables, builds four messages from them and, while one is too long, drops
 * a device and builds all four again. The tables hold each direction twice: as listed, for the
 * message that groups by driver, and ordered without repeated names, for the flat lists. The two
 * "done" messages are built straight from their arguments and know no limit.
 */
#include "orchestration/devices/report_messages.h"

#include "zuzarader/base/osc_writer.h"
#include "zuzarader/base/text.h"

#include <algorithm>
#include <bit>

namespace zelkor {
namespace {

using Message = std::vector<uint8_t>;

int32_t countOf(const auto& items) { return static_cast<int32_t>(items.size()); }

DeviceTable orderDeviceTable(const std::string& firstDriver, DeviceTable table) {
    // The partition is stable and comes before the removal of repeated names, so the first
    // driver's entry is the one that survives. With "PipeWire" first, ALSA A, PipeWire A, ALSA B
    // becomes PipeWire A, ALSA B.
    std::ranges::stable_partition(table, [&](const DeviceEntry& entry) { return entry.driver == firstDriver; });
    DeviceTable ordered;
    for (DeviceEntry& entry : table)
        if (std::ranges::count(ordered, entry.name, &DeviceEntry::name) == 0)
            ordered.push_back(std::move(entry));
    return ordered;
}

struct DriverEntry {
    std::string name;
    Names outputs = {};
    Names inputs = {};
};

// Drivers stand in the order in which they are first met, outputs before inputs, so a driver that
// has only inputs follows those with outputs.
std::vector<DriverEntry> groupByDriver(const DeviceTables& tables) {
    std::vector<DriverEntry> drivers;
    // The reference holds only until the next new driver, which may move the vector's items. Both
    // callers use it at once.
    const auto driverOf = [&](const DeviceEntry& entry) -> DriverEntry& {
        const auto found = std::ranges::find(drivers, entry.driver, &DriverEntry::name);
        return found != drivers.end() ? *found : drivers.emplace_back(DriverEntry{entry.driver});
    };
    for (const DeviceEntry& entry : tables.outputs)
        driverOf(entry).outputs.push_back(entry.name);
    for (const DeviceEntry& entry : tables.inputs)
        driverOf(entry).inputs.push_back(entry.name);
    return drivers;
}

Message buildDeviceTableMessage(const ReportFacts& facts, const DeviceTables& tables) {
    const std::vector<DriverEntry> drivers = groupByDriver(tables);
    return buildOscMessageWith("/zuzarader/device-table", [&](OscWriter& writer) {
        writer.add(facts.currentDriver, facts.requestedDriver, countOf(drivers));
        for (const DriverEntry& driver : drivers) {
            const bool hasDefault = driver.name != kAsioDriver;
            // The count goes ahead of the entries and has to include the default entry: two
            // outputs are announced as 3, or as 2 under the ASIO driver, which gets no such entry.
            writer.add(driver.name, countOf(driver.outputs) + hasDefault);
            if (hasDefault)
                writer.add(kSystemDefaultEntry, "follows-default,synthetic");
            for (const std::string& output : driver.outputs)
                writer.add(output, "");
            writer.add(countOf(driver.inputs));
            for (const std::string& input : driver.inputs)
                writer.add(input, "");
        }
    });
}

void addColumn(OscWriter& writer, const DeviceTable& table, auto column) {
    for (const DeviceEntry& entry : table)
        writer.add(std::invoke(column, entry));
}

// No count is sent. The three columns are equally long, so a reader can work it out: n devices
// make 3 + 3n arguments, 9 for two devices. A further argument or column changes that sum.
Message buildDevicesMessage(const ReportFacts& facts, const DeviceTable& outputs) {
    const double rate = facts.current.format.rate;
    return buildOscMessageWith("/zuzarader/devices", [&](OscWriter& writer) {
        writer.add(facts.mode, facts.current.name);
        addColumn(writer, outputs, &DeviceEntry::name);
        writer.add(wholeHertz(rate));
        addColumn(writer, outputs,
                  [&](const DeviceEntry& entry) { return int32_t(listsRate(entry.offers.rates, rate)); });
        addColumn(writer, outputs, &DeviceEntry::driver);
    });
}

Message buildInputDevicesMessage(const ReportFacts& facts, const DeviceTable& inputs) {
    return buildOscMessageWith("/zuzarader/input-devices", [&](OscWriter& writer) {
        writer.add(facts.current.inputName, countOf(inputs));
        addColumn(writer, inputs, &DeviceEntry::name);
        addColumn(writer, inputs, &DeviceEntry::driver);
    });
}

/// Keeps the items that pass the test, unless none would.
template <class Item>
void narrow(std::vector<Item>& items, auto passes) {
    // A filter that nothing passes leaves the list as it was, so no filter empties a menu. Of the
    // sizes 96, 128 and 192 the test for powers of two leaves 128; of 96 and 192 it leaves both.
    if (std::ranges::any_of(items, passes))
        std::erase_if(items, std::not_fn(passes));
}

/// What is worth putting in a menu: the formats that the input shares, and of the buffer sizes the powers of two.
smoothie::DeviceDescription formatsToOffer(const ReportFacts& facts) {
    smoothie::DeviceDescription offers = facts.current.offers;
    const auto input = std::ranges::find(facts.devices, facts.current.inputName, &DeviceEntry::name);
    if (input != facts.devices.end()) {
        narrow(offers.rates, [&](double rate) { return listsRate(input->offers.rates, rate); });
        narrow(offers.bufferSizes,
               [&](int32_t size) { return std::ranges::count(input->offers.bufferSizes, size) > 0; });
    }
    // Comes after the input's filter. With 96 and 128 on offer and an input that only has 96, 96
    // is left and stays. The other way round, 128 would be left, which the input does not have.
    narrow(offers.bufferSizes,
           [](int32_t size) { return size >= 16 && size <= 2048 && std::has_single_bit(uint32_t(size)); });

    // The size in use is offered even if a filter removed it, and goes to the front, not to its
    // sorted place: 441 in use beside 128 and 256 gives 441, 128, 256.
    const int32_t inUse = facts.current.format.bufferSize;
    if (inUse > 0 && std::ranges::count(offers.bufferSizes, inUse) == 0)
        offers.bufferSizes.insert(offers.bufferSizes.begin(), inUse);
    return offers;
}

std::string summaryText(const CurrentDevice& device, int32_t outputs, int32_t inputs) {
    constexpr size_t kLongest = 1023;
    const double rate = device.format.rate;
    // 480 frames at 48000 Hz make 10 ms. Without a known rate the result is 0 instead of a
    // division by zero.
    const auto milliseconds = [&](int32_t frames) { return rate > 0 ? frames / rate * 1000 : 0; };
    const bool duplex = !device.inputName.empty() && inputs > 0;

    std::string text = formatText("Output:      %s (%d ch)\n", device.name.c_str(), outputs);
    if (duplex)
        text += formatText("Input:       %s (%d ch)\n", device.inputName.c_str(), inputs);
    text += formatText("Driver:      %s\nSample Rate: %.0f Hz\nBuffer Size: %d samples\nLatency:     %.1f",
                       device.driver.c_str(), rate, device.format.bufferSize, milliseconds(device.outputLatency));
    text += duplex ? formatText(" / %.1f ms (out/in)", milliseconds(device.inputLatency)) : " ms";
    return text.substr(0, kLongest);
}

Message buildInfoMessage(const ReportFacts& facts) {
    const CurrentDevice& device = facts.current;
    // What the device offers goes before what was opened: 2 of 8 outputs in use are shown as 8.
    // Inputs count only if some were opened, so 8 on offer with none open are shown as 0.
    const int32_t outputs = device.offers.outputs > 0 ? device.offers.outputs : device.format.outputs;
    const int32_t inputs =
        device.format.inputs > 0 && device.offers.inputs > 0 ? device.offers.inputs : device.format.inputs;
    const smoothie::DeviceDescription offers = formatsToOffer(facts);

    return buildOscMessageWith("/zuzarader/info", [&](OscWriter& writer) {
        writer.add(summaryText(device, outputs, inputs), wholeHertz(device.format.rate), device.format.bufferSize);
        writer.add(countOf(offers.rates));
        for (const double rate : offers.rates)
            writer.add(wholeHertz(rate));
        writer.add(countOf(offers.bufferSizes));
        for (const int32_t size : offers.bufferSizes)
            writer.add(size);
        writer.add(countOf(facts.drivers));
        for (const std::string& driver : facts.drivers)
            writer.add(driver);
        writer.add(facts.currentDriver, outputs, inputs, device.outputLatency, facts.requestedDriver);
    });
}

} // namespace

DeviceTables buildDeviceTables(const DeviceTable& devices, const CurrentDevice& current) {
    // Matches the current output against the entries that cannot be paired. If it is one of them,
    // the loop below lists no inputs at all.
    const bool playsAlone = !current.name.empty() && std::ranges::any_of(devices, [&](const DeviceEntry& entry) {
        return !entry.pairable && namesMatch(entry.name, current.name);
    });
    DeviceTables tables;
    tables.soundServer = std::ranges::any_of(devices, [](const DeviceEntry& entry) {
        return entry.driver == "PipeWire" || (entry.driver == "ALSA" && entry.name == "PipeWire Sound Server");
    });
    // A device with channels both ways goes into both tables, a wireless one into neither. The
    // sound server test above looks at wireless ones too.
    for (const DeviceEntry& entry : devices) {
        if (!entry.wireless && entry.offers.outputs > 0)
            tables.outputs.push_back(entry);
        if (!entry.wireless && entry.offers.inputs > 0 && !playsAlone)
            tables.inputs.push_back(entry);
    }
    // Works on copies: the device table message still needs the repeated names, as two drivers may
    // each list the same device.
    tables.orderedOutputs = orderDeviceTable(current.driver, tables.outputs);
    tables.orderedInputs = orderDeviceTable(current.driver, tables.inputs);
    return tables;
}

DeviceReports buildDeviceReports(ReportFacts facts, size_t limit) {
    // Devices in use are kept in every round, so `formatsToOffer` still finds the input that it
    // narrows the formats by.
    const auto isSpare = [&](const DeviceEntry& entry) {
        return entry.name != facts.current.name && entry.name != facts.current.inputName;
    };
    for (;;) {
        const DeviceTables tables = buildDeviceTables(facts.devices, facts.current);
        DeviceReports reports = {buildDeviceTableMessage(facts, tables),
                                 buildDevicesMessage(facts, tables.orderedOutputs),
                                 buildInputDevicesMessage(facts, tables.orderedInputs), buildInfoMessage(facts)};
        const auto spare = std::find_if(facts.devices.rbegin(), facts.devices.rend(), isSpare);
        const auto fits = [&](const Message& message) { return message.size() <= limit; };
        // Each round removes one device, so the loop ends. With no spare device left the reports
        // go out as they are, even above the limit.
        if (spare == facts.devices.rend() || std::ranges::all_of(reports, fits))
            return reports;
        // The base of a reverse iterator points one past its item: for the item at index 4 it is
        // 5, and `std::prev` leads back to 4.
        facts.devices.erase(std::prev(spare.base()));
    }
}

BuiltOscMessage buildSwitchDoneMessage(const SwitchResult& result, const std::string& requestedOutput,
                                       const std::string& requestedInput) {
    return buildOscMessage("/zuzarader/devices/switch.done", int32_t(result.ok), requestedOutput, requestedInput,
                           result.output, result.input, result.error, int32_t(result.inputDropped), result.inputError,
                           wholeHertz(result.rate), result.buffer);
}

BuiltOscMessage buildReopenDoneMessage(bool ok, const std::string& device, double rate, int32_t buffer,
                                       const std::string& error) {
    // The rate goes out as a float here, but in whole hertz in the message above.
    return buildOscMessage("/zuzarader/devices/reopen.done", int32_t(ok), device, float(rate), buffer, error);
}

} // namespace zelkor
