/*
 * Compares a reading with the stored state and returns only the differences. Buttons and triggers
 * end in `set_button`, and axes in `set_axis`; both store the new value, so a change is reported
 * once.
 */
#include "zuzarader/gamepad/pad_state.h"

#include <algorithm>
#include <cmath>

namespace zuzarader {
namespace {

constexpr size_t kFirstTrigger = 6;
constexpr float kPressTravel = 0.6f;
constexpr float kReleaseTravel = 0.3f;
constexpr float kDeadZone = 0.08f;

float quantise(float value) { return std::round(std::clamp(value, 0.0f, 1.0f) * 127) / 127; }

} // namespace

InputChanges PadState::diff_pad_state(const PadReading& reading) {
    InputChanges changes;
    // The reading leaves out the triggers, which the names put at 6 and 7: button 5 stays 5, but
    // button 6 becomes 8, `select`.
    for (size_t i = 0; i < reading.buttons.size(); ++i)
        set_button(i < kFirstTrigger ? i : i + reading.triggers.size(), reading.buttons[i], reading.buttons[i],
                   changes);
    for (size_t i = 0; i < reading.triggers.size(); ++i)
        set_analog_button(kFirstTrigger + i, reading.triggers[i], changes);
    for (size_t i = 0; i < reading.axes.size(); ++i)
        set_axis(i, reading.axes[i], changes);
    return changes;
}

InputChanges PadState::release_all() {
    InputChanges changes;
    for (size_t i = 0; i < mButtons.size(); ++i)
        set_button(i, false, 0, changes);
    for (size_t i = 0; i < mAxes.size(); ++i)
        set_axis(i, 0, changes);
    return changes;
}

void PadState::set_button(size_t index, bool pressed, float value, InputChanges& changes) {
    ButtonState& button = mButtons[index];
    value = quantise(value);
    // Comparing floats exactly works here because both sides have been quantised.
    if (pressed != button.pressed || value != button.value)
        changes.push_back(
            {InputChange::Kind::button, kPadButtonNames[index], value, pressed, pressed - button.pressed});
    button = {pressed, value};
}

// Two thresholds stop a trigger from flickering: at 0.45 a pressed one stays down and a released
// one stays up.
void PadState::set_analog_button(size_t index, float travel, InputChanges& changes) {
    set_button(index, mButtons[index].pressed ? travel > kReleaseTravel : travel >= kPressTravel, travel, changes);
}

void PadState::set_axis(size_t index, float position, InputChanges& changes) {
    // Stretching what lies beyond the dead zone avoids a jump at its edge: -0.31 gives 0.23 / 0.92
    // = 0.25, which rounds to 32/127 and gets its sign back.
    const float beyond = std::abs(position) - kDeadZone;
    const float value = beyond < 0 ? 0 : std::copysign(quantise(beyond / (1 - kDeadZone)), position);
    if (value != mAxes[index])
        changes.push_back({InputChange::Kind::axis, kPadAxisNames[index], value});
    mAxes[index] = value;
}

} // namespace zuzarader
