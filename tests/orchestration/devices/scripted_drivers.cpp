/*
 * Stands in for sound hardware with a list of cards that a test can change while devices run.
 * Drivers, devices and the test's own calls share one Hardware object, guarded by its mutex. A
 * driver lists the cards from its last scan and creates devices, and a started device calls back
 * from its own thread, either freely or, once held, just for the frames the test delivers. The
 * drivers and devices keep references to that object, so the ScriptedDrivers that owns it has to
 * outlive them.
 */
#include "orchestration/devices/scripted_drivers.h"

#include "zuzarader/base/text.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace zelkor::test {

using smoothie::Direction;
using smoothie::Names;
using smoothie::StreamFormat;

// The caller holds the mutex, and the pointer is good only until the list of cards changes.
Card* ScriptedDrivers::Hardware::find(const std::string& driver, const std::string& name) {
    const auto found =
        std::ranges::find_if(cards, [&](const Card& card) { return card.driver == driver && card.name == name; });
    return found != cards.end() ? &*found : nullptr;
}

class ScriptedDrivers::Device final : public smoothie::Device {
public:
    /// Either card may be null.
    Device(Hardware& hardware, const Card* output, const Card* input)
        : mHardware(hardware), mCard(output ? *output : *input), mInput(input ? *input : Card{}) {
        // An input alone lends its card for the name, rates and buffer sizes, so the outputs of
        // that card have to be cleared or they would be opened as well.
        if (!output)
            mCard.outputs = 0;
    }

    std::string name() const override { return mCard.name; }
    smoothie::DeviceDescription describe() const override {
        return {mCard.rates, mCard.bufferSizes, mCard.outputs, mInput.inputs};
    }
    Names outputChannelNames() const override { return Names(mCard.outputs, "out"); }
    // The last size listed is the default, so a card needs at least one.
    int32_t defaultBufferSize() const override { return mCard.bufferSizes.back(); }
    StreamFormat format() const override { return mFormat; }
    int32_t latencyFrames(Direction) const override { return mCard.latency; }

    std::string open(const StreamFormat& wanted) override {
        const std::scoped_lock lock(mHardware.mutex);
        // Recorded before any check, so refused attempts show up in takeOpens() too. An entry
        // reads "Speakers+Mic 48000/128" with an input and "Speakers 48000/128" without.
        mHardware.opens.push_back(formatText("%s%s%s %.0f/%d", mCard.name.c_str(), wanted.inputs > 0 ? "+" : "",
                                             wanted.inputs > 0 ? mInput.name.c_str() : "", wanted.rate,
                                             wanted.bufferSize));
        // A card never gives more channels than it has: 2 inputs wanted from a card with 1 make 1.
        mFormat = {wanted.rate, wanted.bufferSize, std::min(wanted.outputs, mCard.outputs),
                   std::min(wanted.inputs, mInput.inputs)};
        if (wanted.rate > 0 && wanted.rate == mCard.refusedRate)
            return "bad rate";
        // An empty string means success. An error of the input goes before one of the output card.
        return wanted.inputs > 0 && !mInput.inputError.empty() ? mInput.inputError : mCard.openError;
    }

    std::string start(smoothie::DeviceCallback& callback) override {
        const std::scoped_lock lock(mHardware.mutex);
        // A new device runs unless its card is mute, which also ends a hold() placed on the device
        // before it.
        mHardware.held = mCard.mute;
        mHardware.framesOwed = 0;
        mThread = std::jthread([this, &callback](std::stop_token stop) { run(callback, stop); });
        return {};
    }

    /// While it runs it stays as it was opened; afterwards it shows what the test has edited.
    void stop() override {
        // Assigning an empty thread asks the old one to stop and joins it. This must come before
        // the lock, since the thread needs the mutex to finish and would be waited for in vain.
        mThread = {};
        const std::scoped_lock lock(mHardware.mutex);
        if (const Card* card = mHardware.find(mCard.driver, mCard.name))
            mCard = *card;
    }

    // Reads the card as it is now and not the copy made at opening, so an edit shows here while
    // the device runs. An unplugged or dead card gives an empty status, and -1 stands for a count
    // that is not told.
    smoothie::DeviceStatus status() const override {
        const std::scoped_lock lock(mHardware.mutex);
        const Card* card = mHardware.find(mCard.driver, mCard.name);
        if (!card || card->dead)
            return {};
        return {true, card->mustReopen, card->reportedRate, card->countsUntold ? -1 : card->outputs, -1};
    }

private:
    void run(smoothie::DeviceCallback& callback, std::stop_token stop) {
        constexpr int kBurst = 16;
        const size_t frames = mFormat.bufferSize;
        // One block for the channels, outputs first and inputs after them. The inputs start out
        // with a constant 0.25, so a test can tell them from silence.
        std::vector<float> samples((mFormat.outputs + mFormat.inputs) * frames, 0.25f);
        std::vector<float*> channels;
        for (size_t at = 0; at < samples.size(); at += frames)
            channels.push_back(&samples[at]);
        const std::span outputs = std::span(channels).first(mFormat.outputs);
        const std::span inputs = std::span(channels).last(mFormat.inputs);

        std::unique_lock lock(mHardware.mutex);
        for (int count = 1; !stop.stop_requested(); ++count) {
            // The condition is never true, so this sleeps for a millisecond after every 15 or 16
            // blocks and gives up the mutex meanwhile. A stop request ends it early.
            if (!mHardware.held && count % kBurst == 0)
                mHardware.changed.wait_for(lock, stop, std::chrono::milliseconds(1), [] { return false; });
            // Gives false only if a stop is requested while the device is held and owes nothing.
            if (!mHardware.changed.wait(lock, stop, [&] { return !mHardware.held || mHardware.framesOwed > 0; }))
                return;

            // The callback runs without the mutex so that it and the test can use the hardware
            // meanwhile. The flag lets hold() wait until the block is finished.
            mHardware.inCallback = true;
            lock.unlock();
            callback.process({inputs.data(), inputs.size()}, outputs, frames, {});
            lock.lock();
            mHardware.inCallback = false;
            // The largest sample of the first output, by sign and not by magnitude.
            mHardware.lastPeak = outputs.empty() ? 0 : *std::max_element(outputs[0], outputs[0] + frames);
            // Also reached when hold() came during the callback: the count then drops below zero,
            // and the wake-up lets hold() go on and reset it.
            if (mHardware.held) {
                mHardware.framesOwed -= frames;
                mHardware.changed.notify_all();
            }
        }
    }

    Hardware& mHardware;
    Card mCard;
    const Card mInput;
    StreamFormat mFormat;
    // Declared last so that it is destroyed first: the thread is joined while the members it uses
    // still exist.
    std::jthread mThread;
};

class ScriptedDrivers::Driver final : public smoothie::Driver {
public:
    Driver(Hardware& hardware, std::string name) : mHardware(hardware), mName(std::move(name)) {}

    std::string name() const override { return mName; }

    // Takes a snapshot, so names and probes stay as they were until the next scan. createDevice()
    // looks at the live cards instead.
    void scan() override {
        const std::scoped_lock lock(mHardware.mutex);
        mCards = mHardware.cards;
        std::erase_if(mCards, [&](const Card& card) { return card.driver != mName; });
    }

    Names deviceNames(Direction direction) const override {
        Names names;
        for (const Card& card : mCards)
            if ((direction == Direction::output ? card.outputs : card.inputs) > 0)
                names.push_back(card.name);
        return names;
    }

    smoothie::ProbeResult probe(const std::string& device) const override {
        const auto card = std::ranges::find(mCards, device, &Card::name);
        return card != mCards.end() ? card->probe : smoothie::ProbeResult{};
    }

    std::unique_ptr<smoothie::Device> createDevice(const std::string& output, const std::string& input) override {
        const std::scoped_lock lock(mHardware.mutex);
        const Card* outputCard = mHardware.find(mName, output);
        const Card* inputCard = mHardware.find(mName, input);
        // The output decides unless its name is empty, and then the input must exist. A missing
        // input beside a present output gives a device without inputs.
        if (!(output.empty() ? inputCard : outputCard))
            return nullptr;
        ++mHardware.devicesMade;
        return std::make_unique<Device>(mHardware, outputCard, inputCard);
    }

private:
    Hardware& mHardware;
    const std::string mName;
    std::vector<Card> mCards;
};

ScriptedDrivers::ScriptedDrivers(std::vector<Card> cards, Names moreDrivers) : mDrivers(std::move(moreDrivers)) {
    // The named drivers come first, then those of the cards in order of appearance, each once.
    // This reads the cards, so they may be moved away only afterwards.
    for (const Card& card : cards)
        if (std::ranges::count(mDrivers, card.driver) == 0)
            mDrivers.push_back(card.driver);
    mHardware.cards = std::move(cards);
}

// Also takes over the callback for device changes; a later call replaces the one before.
std::vector<std::unique_ptr<smoothie::Driver>>
ScriptedDrivers::makeDeviceTypes(const smoothie::DriverOptions& options) const {
    const std::scoped_lock lock(mHardware.mutex);
    mHardware.notify = options.onDeviceChange;
    std::vector<std::unique_ptr<smoothie::Driver>> drivers;
    for (const std::string& name : mDrivers)
        drivers.push_back(std::make_unique<Driver>(mHardware, name));
    return drivers;
}

// The front of the list is the place of the default. Nobody is told of the new card; a test does
// that through notify().
void ScriptedDrivers::plug(Card card, bool asDefault) {
    const std::scoped_lock lock(mHardware.mutex);
    mHardware.cards.insert(asDefault ? mHardware.cards.begin() : mHardware.cards.end(), std::move(card));
}

void ScriptedDrivers::unplug(const std::string& name) {
    const std::scoped_lock lock(mHardware.mutex);
    std::erase_if(mHardware.cards, [&](const Card& card) { return card.name == name; });
}

// Changes every card of that name, whatever its driver. The function runs with the mutex held.
void ScriptedDrivers::edit(const std::string& name, const std::function<void(Card&)>& change) {
    const std::scoped_lock lock(mHardware.mutex);
    for (Card& card : mHardware.cards)
        if (card.name == name)
            change(card);
}

void ScriptedDrivers::notify(smoothie::DeviceChange change) {
    const std::scoped_lock lock(mHardware.mutex);
    // Called with the mutex held, so the receiver must not wait here for work that needs the
    // hardware.
    mHardware.notify(change);
}

void ScriptedDrivers::hold() {
    std::unique_lock lock(mHardware.mutex);
    // If the device is held already, the frames owed stay as they are, which deliver() relies on.
    if (std::exchange(mHardware.held, true))
        return;
    mHardware.changed.wait(lock, [&] { return !mHardware.inCallback; });
    mHardware.framesOwed = 0;
}

bool ScriptedDrivers::silent() const {
    const std::scoped_lock lock(mHardware.mutex);
    return mHardware.held;
}

// Returns once the frames have been played, so a device must be running. Whole blocks are played:
// 50000 frames in blocks of 128 take 391 blocks, or 50048 frames. The 48 too many stay as a
// negative debt and are taken off the next delivery, so the total does not drift.
void ScriptedDrivers::deliver(int64_t frames) {
    hold();
    std::unique_lock lock(mHardware.mutex);
    mHardware.framesOwed += frames;
    mHardware.changed.notify_all();
    mHardware.changed.wait(lock, [&] { return mHardware.framesOwed <= 0; });
}

Names ScriptedDrivers::takeOpens() {
    const std::scoped_lock lock(mHardware.mutex);
    return std::exchange(mHardware.opens, {});
}

int ScriptedDrivers::devicesMade() const {
    const std::scoped_lock lock(mHardware.mutex);
    return mHardware.devicesMade;
}

float ScriptedDrivers::lastPeak() const {
    const std::scoped_lock lock(mHardware.mutex);
    return mHardware.lastPeak;
}

} // namespace zelkor::test
