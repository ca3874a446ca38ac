// The units by which a synth follows the server's tempo timeline.
#include "units/kit/kit.h"
#include "zuzarader/clock/timeline.h"
#include "zuzarader/clock/timeline_record.h"

namespace zelkor::units {
namespace {

using zuzarader::TimelineRecord;

// Returns a copy. When the World has no shared record, a default one takes its place, so both
// units still have a timeline to read.
TimelineRecord timelineOf(const Unit& unit) {
    const auto* shared = static_cast<const TimelineRecord*>(World_TempoState(*unit.mWorld));
    return shared ? shared->load() : TimelineRecord();
}

struct LinkTempo : Unit {};

// Beats per minute become beats per second: 120 gives 2.
void LinkTempo_next(LinkTempo& unit) { *unit.out() = static_cast<float>(timelineOf(unit).tempo / 60); }

struct LinkPhase : Unit {
    enum Input { kQuantum };
    static constexpr double kLeastQuantum = 1e-6;
};

void LinkPhase_next(LinkPhase& unit) {
    // Keeps the divisor of the modulo above zero, also for a zero or negative input.
    const double quantum = std::max<double>(unit.in0(LinkPhase::kQuantum), LinkPhase::kLeastQuantum);
    // Beat 9.5 with a quantum of 4 gives phase 1.5, and beat -1 gives 3.
    const double beat = timelineOf(unit).beatAt(World_HostTime(*unit.mWorld));
    *unit.out() = static_cast<float>(zuzarader::positiveModulo(beat, quantum));
}

} // namespace

void LinkUnits_Load(engine::UnitInterfaceTable& table) {
    defineUnit<LinkTempo, start<LinkTempo_next>>(table, "LinkTempo");
    defineUnit<LinkPhase, start<LinkPhase_next>>(table, "LinkPhase");
}

} // namespace zelkor::units
