// SDL's virtual controllers, played into a whole engine.

#include "support/running_engine.h"
#include "zuzarader/base/text.h"
#include "zuzarader/gamepad/pad_state.h"

#include <SDL.h>

#include <cmath>

namespace zelkor::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;

// The state carries over from call to call, so the order of the pulls is part of the test.
TEST(PadState, TriggersHaveHysteresisAndSticksADeadZone) {
    zuzarader::PadState state;
    const auto pull = [&](float travel) { return state.diff_pad_state({.triggers = {0, travel}}); };
    const auto trigger = [](int steps, bool pressed, int edge) {
        return ElementsAre(FieldsAre(testing::_, "right_trigger", steps / 127.0f, pressed, edge));
    };
    // Travel is rounded to 127 steps. 0.502 and 0.503 both come to 64, so the second pull reports
    // nothing.
    EXPECT_THAT(pull(0.502f), trigger(64, false, 0));
    EXPECT_THAT(pull(0.503f), IsEmpty());
    // Pressed by 0.6, the trigger still counts as pressed at 0.31 and is released at 0.3, so a
    // finger resting near one point cannot make it flutter.
    EXPECT_THAT(pull(0.6f), trigger(76, true, 1));
    EXPECT_THAT(pull(0.31f), trigger(39, true, 0));
    EXPECT_THAT(pull(0.3f), trigger(38, false, -1));
    // The trigger was already released, so its travel returns to 0 without an edge.
    EXPECT_THAT(state.release_all(), trigger(0, false, 0));

    // The first two axes stay inside the dead zone. -0.31 gives -32 steps instead of the -39 of
    // its bare travel, because travel is counted from the edge of the zone: with an edge at 0.08
    // it is 0.23 / 0.92, a quarter of 127.
    EXPECT_THAT(state.diff_pad_state({.axes = {0.079f, -0.079f, -0.31f, 0}}),
                ElementsAre(FieldsAre(testing::_, "right_x", -32 / 127.0f, false, 0)));
}

/// Each call holds SDL's lock, as the server's thread is reading the controller meanwhile.
class VirtualPad {
public:
    explicit VirtualPad(Transcript& motors) {
        SDL_VirtualJoystickDesc description{};
        description.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        description.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        description.naxes = SDL_CONTROLLER_AXIS_MAX;
        // Ends at the last button of the directional pad. SDL's later buttons are left out.
        description.nbuttons = SDL_CONTROLLER_BUTTON_DPAD_RIGHT + 1;
        description.name = "Test Pad";
        description.userdata = &motors;
        // SDL calls this as a plain function, so the transcript travels in `userdata` and has to
        // outlive the pad. Returning 0 reports success.
        description.Rumble = [](void* motors, Uint16 low, Uint16 high) {
            static_cast<Transcript*>(motors)->add(formatText("%d %d", low, high));
            return 0;
        };
        // Held from attaching to the last move. A virtual axis starts at 0, which for a trigger is
        // half pulled, so without the lock the server could see a pull that nobody made.
        const Lock lock;
        mJoystick = SDL_JoystickOpen(SDL_JoystickAttachVirtualEx(&description));
        move(SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
        move(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
    }

    // SDL detaches by device index, and indices shift as pads come and go, so the pad is looked up
    // by its instance id under the lock. Closing comes last because the search still reads
    // mJoystick.
    ~VirtualPad() {
        const Lock lock;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == SDL_JoystickInstanceID(mJoystick))
                SDL_JoystickDetachVirtual(i);
        SDL_JoystickClose(mJoystick);
    }

    void press(SDL_GameControllerButton button, bool down) { SDL_JoystickSetVirtualButton(mJoystick, button, down); }
    void move(SDL_GameControllerAxis axis, Sint16 position) { SDL_JoystickSetVirtualAxis(mJoystick, axis, position); }

private:
    // SDL's joystick lock may be taken again by the thread that holds it, so the constructor can
    // call move() while holding it.
    struct Lock {
        Lock() { SDL_LockJoysticks(); }
        ~Lock() { SDL_UnlockJoysticks(); }
    };

    SDL_Joystick* mJoystick;
};

class Gamepads : public RunningEngine {
protected:
    Gamepads() {
        // Set before SDL_Init() so that it already applies when SDL first looks for devices.
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT, "0x0000/0x0000"); // The machine's real ones.
        SDL_Init(SDL_INIT_GAMECONTROLLER);
        config.manualAudioPump = config.fixedStartTime = false;
        config.headless = true;
        boot();
        tell("notify/subscribe", 7);
        // Both replies are taken here, so that the first next() of a test returns what the test
        // itself caused.
        EXPECT_EQ(next(), "devices.reply 0");
        EXPECT_EQ(next(), "notify/subscribe.reply 7");
    }

    // The engine stops first, as its thread still uses SDL. One test has already shut it down by
    // then, so a second shutdown has to be harmless.
    ~Gamepads() {
        engine.shutdown();
        SDL_Quit();
    }

    template <class... Arguments>
    void tell(const std::string& verb, const Arguments&... arguments) {
        send(kPrefix + verb, arguments...);
    }

    /// The next message about controllers, without its prefix and its time tag.
    std::string next() {
        std::string text = replies.await(kPrefix).erase(0, kPrefix.size());
        if (text.starts_with("in/")) {
            EXPECT_TRUE(text.ends_with('t')) << text;
            text.erase(text.rfind(' '));
        }
        return text;
    }

    const std::string kPrefix = "/zuzarader/gamepad/";
    Transcript motors;
};

TEST_F(Gamepads, EveryButtonAndAxisArrivesByItsName) {
    VirtualPad pad(motors);
    // The pad must have been announced before anything is pressed.
    ASSERT_EQ(next(), "devices 1 test_pad 1");
    log.await("[gamepad] devices: [test_pad]");

    // In SDL's order, in which the sixth is the maker's own button.
    const std::string buttons[] = {
        "south",     "east",       "west",        "north",         "select",         "",
        "start",     "left_thumb", "right_thumb", "left_shoulder", "right_shoulder", "dpad_up",
        "dpad_down", "dpad_left",  "dpad_right"};
    for (int i = 0; const std::string& name : buttons) {
        // The index moves on before the empty name is skipped, which keeps names and SDL's numbers
        // in step.
        const auto button = static_cast<SDL_GameControllerButton>(i++);
        if (name.empty())
            continue;
        pad.press(button, true);
        ASSERT_EQ(next(), "in/button test_pad " + name + " 1 1.0 1");
        pad.press(button, false);
        ASSERT_EQ(next(), "in/button test_pad " + name + " 0 0.0 -1");
    }

    // SDL counts downward as positive, so the vertical axes arrive with their sign turned. Both
    // ends of the range reach a full 1.0, and triggers arrive as buttons.
    const std::tuple<SDL_GameControllerAxis, Sint16, std::string> moves[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, -32768, "in/axis test_pad left_x -1.0"},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, "in/axis test_pad left_y 1.0"},
        {SDL_CONTROLLER_AXIS_RIGHTX, 32767, "in/axis test_pad right_x 1.0"},
        {SDL_CONTROLLER_AXIS_RIGHTY, 32767, "in/axis test_pad right_y -1.0"},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, "in/button test_pad left_trigger 1 1.0 1"},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, "in/button test_pad right_trigger 1 1.0 1"},
    };
    for (const auto& [axis, position, event] : moves) {
        pad.move(axis, position);
        ASSERT_EQ(next(), event);
    }
}

TEST_F(Gamepads, ComeAndGoAndCanBeSilenced) {
    // Optional, so that the pad can be unplugged in the middle of the test.
    std::optional<VirtualPad> first(motors);
    ASSERT_EQ(next(), "devices 1 test_pad 1");
    tell("enable", "*", 0);
    ASSERT_EQ(next(), "devices 1 test_pad 0");
    // Neither repeating a setting nor naming an unknown pad sends a list: the next message is
    // already the one for "test_pad".
    tell("enable", "*", 0);
    tell("enable", "nobody", 1);
    tell("enable", "test_pad", 1);
    ASSERT_EQ(next(), "devices 1 test_pad 1");

    VirtualPad second(motors), third(motors), fourth(motors), fifth(motors);
    // Pads are announced as they are found, so the lists in between may vary and only the final
    // one is awaited. It has four places, and the fifth pad waits. The new ones are silent because
    // "*" was switched off.
    replies.await(kPrefix + "devices 4 test_pad 1 test_pad_2 0 test_pad_3 0 test_pad_4 0");
    // Pressed before the first pad's button, so a report from the silenced pad would arrive first
    // and fail the test.
    second.press(SDL_CONTROLLER_BUTTON_B, true);
    first->press(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(next(), "in/button test_pad south 1 1.0 1");
    first->move(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(next(), "in/axis test_pad left_x 1.0");

    // Unplugging lets go of whatever was held before the list changes. The fifth pad then takes
    // the free place and the free name, but not the enabled state that went with it.
    first.reset();
    EXPECT_EQ(next(), "in/button test_pad south 0 0.0 -1");
    EXPECT_EQ(next(), "in/axis test_pad left_x 0.0");
    EXPECT_EQ(next(), "devices 3 test_pad_2 0 test_pad_3 0 test_pad_4 0");
    EXPECT_EQ(next(), "devices 4 test_pad_2 0 test_pad_3 0 test_pad_4 0 test_pad 0");
}

TEST_F(Gamepads, RumbleEndsByTimeByRequestAndAtShutdown) {
    VirtualPad pad(motors);
    ASSERT_EQ(next(), "devices 1 test_pad 1");
    tell("out/rumble", "nobody", 1, 1, 0);
    // Strengths are limited to 0 to 1 and scaled by 65535 with the fraction cut: 2.0 gives 65535
    // and 0.5 gives 32767. The motors then stop without a further command.
    tell("out/rumble", "test_pad", 2.0, 0.5f, 20.9f);
    EXPECT_EQ(motors.await(""), "65535 32767");
    EXPECT_EQ(motors.await(""), "0 0");

    // NaN counts as no strength, so only the second motor runs until the stop request.
    tell("out/rumble", "*", NAN, 1, 0);
    EXPECT_EQ(motors.await(""), "0 65535");
    tell("out/rumble_stop", "*");
    EXPECT_EQ(motors.await(""), "0 0");

    tell("out/rumble", "*", 0.25f, -1, -5);
    EXPECT_EQ(motors.await(""), "16383 0");
    // Shutting down sends one last stop to a pad that was still told to rumble.
    engine.shutdown();
    EXPECT_THAT(motors.take(), ElementsAre("0 0"));
}

} // namespace
} // namespace zelkor::test
