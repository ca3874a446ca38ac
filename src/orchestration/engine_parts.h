// The collaborators of one engine, from the start of its bring-up to the end of its shutdown. `ZuzaraderEngine` keeps
// their order; the controls and the device side are built on them.
#pragma once

#include "clock/link_audio_host.h"
#include "clock/zuzarader_clock.h"
#include "controllers/midi_clock_out.h"
#include "core/processor.h"
#include "orchestration/audio_sources.h"
#include "orchestration/control_plane.h"
#include "orchestration/device_lane.h"
#include "orchestration/devices/audio_devices.h"
#include "orchestration/engine_control.h"
#include "orchestration/engine_hooks.h"
#include "orchestration/engine_memory.h"
#include "orchestration/engine_status.h"
#include "orchestration/manual_pump.h"

namespace zelkor {

struct EngineParts {
    EngineParts(ZuzaraderCore* core, const EngineConfig& config, RefusalLog& refusals);

    ZuzaraderCore* const core;
    /// `headless` is also set when rendering on request. After bring-up only the device lane changes anything in it.
    EngineConfig config;
    EngineHooks hooks;

    OscEgress egress;
    EngineStatus status{egress};
    EngineMemory memory;
    ZuzaraderClock clock;
    LinkAudioHost linkAudio{clock};
    MidiClockOut midiClockOut;
    ZuzaraderProcessor processor;
    ControlPlane control;
    EngineControl engineControl{*this};
    AudioSources sources{config, processor, egress};
    ManualPump pump{*this};
    DeviceLane lane{[this] { sources.announceAudioSource(); },
                    [this] {
                        if (hooks.deviceLaneTurn)
                            hooks.deviceLaneTurn();
                    }};
    AudioDevices devices{*this};
};

} // namespace zelkor
