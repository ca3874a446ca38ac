/*
 * Chooses what drives the audio blocks and reports that choice. Starting tries, in order, the
 * caller's own pump, an open device and the headless driver; if none applies, the engine stays
 * idle. A source that was started must then move the processor's callback counter within the
 * patience time. The resulting kind is what the announcements and snapshots name, and stopping
 * sets it back to none, so a start after a stop chooses afresh.
 */
#include "orchestration/audio_sources.h"

#include "core/core_log.h"
#include "core/osc_egress.h"
#include "core/processor.h"
#include "orchestration/config_clock.h"

namespace zelkor {

namespace {

constexpr int kFirstBlockPatienceMs = 5000;

} // namespace

AudioSources::AudioSources(const EngineConfig& config, ZuzaraderProcessor& processor, OscEgress& egress)
    : mConfig(config), mProcessor(processor), mEgress(egress), headless(processor, config.headlessPacer) {}

bool AudioSources::startAudioSource() {
    ZuzaraderCore* core = mEgress.core();
    if (audioSource != AudioSourceKind::none) {
        corePrintf(core, "[engine] BUG: startAudioSource called while %s already active",
                   audioSource == AudioSourceKind::deviceCallback ? "RealCallback" : "Headless");
        return true;
    }

    // Read before any source is attached, so that a first block arriving during the attach already
    // counts as a change. Read afterwards, the count could include that block, and the wait would
    // need a second one.
    const uint32_t callbacksBefore = mProcessor.callbackWord().value;
    if (mConfig.manualAudioPump) {
        corePrintf(core, "[engine] manual audio pump — no audio source started; caller drives process_audio()");
    } else if (attachDevice()) {
        audioSource = AudioSourceKind::deviceCallback;
    } else if (mConfig.headless) {
        headless.start(core, mConfig.sampleRate, mConfig.outputChannels);
        audioSource = AudioSourceKind::headlessDriver;
    } else {
        corePrintf(core, "[engine] no audio device available — engine is idle and will recover when one appears");
        if (mDevice)
            mDevice->reportNoDevice();
    }

    // Without a source there is nothing to wait for, so manual pumping and an idle engine count as
    // started. After a timeout the kind stays set: until `stopAudioSource` runs, another call
    // stops at the guard above and returns true.
    const bool started = audioSource == AudioSourceKind::none || awaitFirstBlock(callbacksBefore);
    if (started && audioSource == AudioSourceKind::deviceCallback)
        mProcessor.watchCallbackThread();
    announceAudioSource();
    return started;
}

bool AudioSources::attachDevice() {
    const std::optional<std::string> name = mDevice ? mDevice->openDeviceName() : std::nullopt;
    if (!name)
        return false;
    corePrintf(mEgress.core(), "[engine] attaching audio callback to device '%s'", name->c_str());
    mDevice->attach();
    corePrintf(mEgress.core(), "[engine] audio callback attached — waiting for first tick");
    return true;
}

bool AudioSources::awaitFirstBlock(uint32_t callbacksBefore) {
    const int64_t start = nowMillis(mConfig);
    if (!waitUntilMillis(mConfig, mProcessor.callbackWord(), callbacksBefore, start + kFirstBlockPatienceMs)) {
        corePrintf(mEgress.core(),
                   "[engine] WARNING: audio callbacks not firing after %d ms, engine is alive but the audio thread has "
                   "not started",
                   kFirstBlockPatienceMs);
        return false;
    }
    const long long waited = nowMillis(mConfig) - start;
    corePrintf(mEgress.core(), "[engine] audio callbacks started (%lld ms)", waited);
    return true;
}

void AudioSources::stopAudioSource() {
    if (audioSource == AudioSourceKind::deviceCallback && mDevice)
        mDevice->detach();
    headless.stop();
    audioSource = AudioSourceKind::none;
}

void AudioSources::announceAudioSource() {
    const std::lock_guard lock(sourceMutex);
    const char* name = sourceName();
    // The comparison is by text, so stopping and restarting on a device announces "device" once.
    // The remembered name starts empty, which lets even "none" through the first time. Keeping a
    // view is sound because `sourceName` returns only string literals.
    if (!announceSources || announcedSource == name)
        return;
    announcedSource = name;
    corePrintf(mEgress.core(), "[engine] audio source: %s", name);
    mEgress.notifyAudioSource(name);
}

void AudioSources::setAnnouncing(bool announcing) {
    const std::lock_guard lock(sourceMutex);
    announceSources = announcing;
}

void AudioSources::sendSnapshot(int32_t source) const {
    // Under the lock, so that an announcement cannot be overtaken by an older name.
    const std::lock_guard lock(sourceMutex);
    mEgress.sendAudioSource(source, sourceName());
}

const char* AudioSources::sourceName() const {
    // Must come first: manual pumping leaves the kind at none, so the switch would answer "none".
    if (mConfig.manualAudioPump)
        return "requests";
    switch (audioSource) {
    case AudioSourceKind::deviceCallback: return "device";
    case AudioSourceKind::headlessDriver: return "timer";
    default: return "none";
    }
}

} // namespace zelkor
