/*
 * Builds the collaborators around one core and a private copy of the configuration.
 */
#include "orchestration/engine_parts.h"

#include "zuzarader/handle/core.h"

namespace zelkor {
namespace {

// The egress gets its core before any later member is built on it.
OscEgress egressOf(ZuzaraderCore* core) {
    OscEgress egress;
    egress.setCore(core);
    return egress;
}

} // namespace

EngineParts::EngineParts(ZuzaraderCore* core, const EngineConfig& config, RefusalLog& refusals)
    : core(core),
      config(config),
      egress(egressOf(core)),
      midiClockOut(zuzarader::zuzarader_core_sinks(core)),
      control(egress, refusals) {
    // `this->` reaches the copy; the parameter of the same name hides it.
    this->config.headless |= config.manualAudioPump;
}

} // namespace zelkor
