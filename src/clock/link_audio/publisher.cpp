/*
 * Float blocks are converted to 16-bit interleaved frames in the "Main" outlet's own buffer and
 * committed with a host time and quantum. Control calls replace or end outlets meanwhile, so two
 * locks split the state: one for "Main", which the audio path merely tries to take, and one for
 * the named list. The list's size is copied into an atomic after each change, which lets it be
 * read without that lock.
 */
#include "clock/link_audio/publisher.h"

#include "zuzarader/base/saturate.h"

#include <algorithm>
#include <cmath>

namespace zelkor {
namespace {

constexpr const char* kMainName = "Main";
constexpr size_t kMaxBufferSamples = 4096;

// 1.0 scales to 32768, one more than int16_t holds, hence the saturation; -1.0 gives -32768, which
// fits.
int16_t toInt16(float sample) { return saturate<int16_t>(std::round(sample * 32768.0f)); }

} // namespace

void LinkAudioPublisher::setPublishing(bool on, bool linkEnabled) {
    on = on && mNetwork.hasAudio();
    // The exchange stores the switch even while Link is disabled, so a later `restartPublishing`
    // can act on it. Repeating the present state returns here and leaves a running "Main"
    // undisturbed.
    if (mPublishing.exchange(on) == on || !linkEnabled)
        return;
    if (on)
        restartPublishing();
    else
        clearAll();
}

void LinkAudioPublisher::restartPublishing() {
    if (!mPublishing)
        return;
    // Ends the old outlet before the new one is made; the next line alone would announce a second
    // "Main" while the first still existed.
    replaceMain(nullptr);
    replaceMain(mNetwork.publish(kMainName, kMaxBufferSamples));
}

void LinkAudioPublisher::clearAll() {
    {
        const std::scoped_lock lock(mNamedMutex);
        mNamed.clear();
        mNamedCount = 0;
    }
    replaceMain(nullptr);
}

bool LinkAudioPublisher::publishChannel(const SinkInfo& sink) {
    if ((sink.channels != 1 && sink.channels != 2) || !mNetwork.hasAudio())
        return false;
    NamedSink added{sink, mNetwork.publish(sink.name, kMaxBufferSamples)};

    const std::scoped_lock lock(mNamedMutex);
    const auto same = std::ranges::find(mNamed, sink.name, [](const NamedSink& named) { return named.info.name; });
    (same == mNamed.end() ? mNamed.emplace_back() : *same) = std::move(added);
    mNamedCount = static_cast<uint32_t>(mNamed.size());
    return true;
}

void LinkAudioPublisher::unpublish(std::string_view name) {
    const std::scoped_lock lock(mNamedMutex);
    std::erase_if(mNamed, [&](const NamedSink& named) { return named.info.name == name; });
    mNamedCount = static_cast<uint32_t>(mNamed.size());
}

std::vector<SinkInfo> LinkAudioPublisher::sinks() const {
    const std::scoped_lock lock(mNamedMutex);
    std::vector<SinkInfo> list;
    for (const NamedSink& named : mNamed)
        list.push_back(named.info);
    return list;
}

bool LinkAudioPublisher::publishFrames(std::span<const float> left, std::span<const float> right, uint32_t sampleRate,
                                       int64_t hostTime, double quantum) {
    if (!mPublishing || sampleRate == 0)
        return false;
    const std::unique_lock lock(mMainMutex, std::try_to_lock);
    if (!lock || !mMain)
        return false;
    const size_t channels = right.empty() ? 1 : 2;
    // The room is sized from `left` alone, so `right` must be empty or of the same length.
    const std::span<int16_t> samples = mMain->acquire(left.size() * channels);
    if (samples.empty())
        return false;

    for (size_t frame = 0; frame < left.size(); ++frame)
        samples[frame * channels] = toInt16(left[frame]);
    for (size_t frame = 0; frame < right.size(); ++frame)
        samples[frame * channels + 1] = toInt16(right[frame]);
    mMain->commit(left.size(), channels, sampleRate, hostTime != 0 ? hostTime : mNetwork.clockMicros(), quantum);
    return true;
}

// The old outlet ends up in the parameter, which outlives the lock, so its destruction does not
// make the audio thread miss a block.
void LinkAudioPublisher::replaceMain(std::unique_ptr<LinkAudioOutlet> outlet) {
    const std::scoped_lock lock(mMainMutex);
    mMain.swap(outlet);
}

} // namespace zelkor
