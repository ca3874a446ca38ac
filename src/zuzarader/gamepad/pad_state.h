// What one game controller last reported, and what a new reading changes. Values move in steps of 1/127, so that noise
// makes no events.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zuzarader {

struct PadReading {
    std::array<bool, 14> buttons{};  ///< In the order of `kPadButtonNames`, without the triggers.
    std::array<float, 2> triggers{}; ///< 0 to 1.
    std::array<float, 4> axes{};     ///< -1 to 1; right and up are positive.
};

inline constexpr std::string_view kPadButtonNames[] = {
    "south",  "east",  "west",       "north",       "left_shoulder", "right_shoulder", "left_trigger", "right_trigger",
    "select", "start", "left_thumb", "right_thumb", "dpad_up",       "dpad_down",      "dpad_left",    "dpad_right",
};
inline constexpr std::string_view kPadAxisNames[] = {"left_x", "left_y", "right_x", "right_y"};

struct InputChange {
    enum class Kind { button, axis };

    Kind kind;
    std::string_view name;
    float value;
    // For buttons.
    bool pressed = false;
    int32_t edge = 0; ///< 1: it went down. -1: it came up. 0: only the value moved.
};

using InputChanges = std::vector<InputChange>;

class PadState {
public:
    /// The changes come as buttons, then triggers, then axes.
    InputChanges diff_pad_state(const PadReading& reading);

    /// Returns everything to rest, for a controller that has gone.
    InputChanges release_all();

private:
    struct ButtonState {
        bool pressed = false;
        float value = 0;
    };

    void set_button(size_t index, bool pressed, float value, InputChanges& changes);
    void set_analog_button(size_t index, float travel, InputChanges& changes);
    void set_axis(size_t index, float position, InputChanges& changes);

    std::array<ButtonState, std::size(kPadButtonNames)> mButtons{};
    std::array<float, std::size(kPadAxisNames)> mAxes{};
};

} // namespace zuzarader
