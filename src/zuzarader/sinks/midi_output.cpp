/*
 * Holds the process's one MIDI manager as a weak reference behind a mutex, so registering it does
 * not extend its life and a lookup after its end gives null.
 */
#include "zuzarader/sinks/midi_output.h"

#include <mutex>

namespace zuzarader {
namespace {

std::mutex gMutex;
std::weak_ptr<MidiOutputManager> gManager;

} // namespace

void setMidiOutputManager(std::weak_ptr<MidiOutputManager> manager) {
    const std::lock_guard guard(gMutex);
    gManager = std::move(manager);
}

std::shared_ptr<MidiOutputManager> midi_output_manager() {
    const std::lock_guard guard(gMutex);
    return gManager.lock();
}

} // namespace zuzarader
