// The one file that knows SDL. It is loaded only when the machine has something that could be a controller, because it
// brings some fifty libraries of graphics and sound with it.

#include "zuzarader/gamepad/system.h"

#include "platform/input_devices.h"
#include "platform/shared_library.h"
#include "platform/time.h"

#include <SDL.h>

#include <algorithm>

namespace zuzarader {
namespace {

using namespace std::chrono_literals;
using zelkor::platform::SharedLibrary;
using Clock = zelkor::platform::MonotonicClock;

constexpr const char* kSdlName = "libSDL2-2.0.so.0";

constexpr SDL_GameControllerButton kButtons[] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

/// SDL, loaded and started for controllers alone. Throws `std::runtime_error` when it cannot be.
struct Sdl {
    Sdl() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0"); // Buttons go by their place.
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
            throw std::runtime_error("SDL did not start");
        // Nobody reads the event queue.
        SDL_JoystickEventState(SDL_IGNORE);
        SDL_GameControllerEventState(SDL_IGNORE);
    }

    ~Sdl() {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_TLSCleanup(); // SDL frees a thread's data by itself only if it made the thread.
    }

    const SharedLibrary library{kSdlName};

#define ZELKOR_IMPORT(name) decltype(::name)* const name = library.function<decltype(::name)>(#name)
    ZELKOR_IMPORT(SDL_SetHint);
    ZELKOR_IMPORT(SDL_InitSubSystem);
    ZELKOR_IMPORT(SDL_QuitSubSystem);
    ZELKOR_IMPORT(SDL_TLSCleanup);
    ZELKOR_IMPORT(SDL_NumJoysticks);
    ZELKOR_IMPORT(SDL_JoystickEventState);
    ZELKOR_IMPORT(SDL_JoystickGetDeviceInstanceID);
    ZELKOR_IMPORT(SDL_GameControllerEventState);
    ZELKOR_IMPORT(SDL_GameControllerUpdate);
    ZELKOR_IMPORT(SDL_GameControllerFromInstanceID);
    ZELKOR_IMPORT(SDL_GameControllerOpen);
    ZELKOR_IMPORT(SDL_GameControllerClose);
    ZELKOR_IMPORT(SDL_GameControllerName);
    ZELKOR_IMPORT(SDL_GameControllerGetAttached);
    ZELKOR_IMPORT(SDL_GameControllerGetButton);
    ZELKOR_IMPORT(SDL_GameControllerGetAxis);
    ZELKOR_IMPORT(SDL_GameControllerRumble);
#undef ZELKOR_IMPORT
};

class SdlGamepad final : public Gamepad {
public:
    SdlGamepad(const Sdl& sdl, SDL_GameController* controller) : mSdl(sdl), mController(controller) {}
    ~SdlGamepad() override { mSdl.SDL_GameControllerClose(mController); }

    std::string name() const override {
        const char* name = mSdl.SDL_GameControllerName(mController);
        return name ? name : "";
    }

    std::optional<PadReading> read() override {
        if (!mSdl.SDL_GameControllerGetAttached(mController))
            return {};
        renewRumble();
        PadReading reading{.triggers = {axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT), axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT)},
                           .axes = {axis(SDL_CONTROLLER_AXIS_LEFTX), -axis(SDL_CONTROLLER_AXIS_LEFTY),
                                    axis(SDL_CONTROLLER_AXIS_RIGHTX), -axis(SDL_CONTROLLER_AXIS_RIGHTY)}};
        for (size_t i = 0; i < std::size(kButtons); ++i)
            reading.buttons[i] = mSdl.SDL_GameControllerGetButton(mController, kButtons[i]) != 0;
        return reading;
    }

    void setMotors(uint16_t low, uint16_t high) override {
        mSdl.SDL_GameControllerRumble(mController, low, high, 0);
        if (low != mLow || high != mHigh)
            mMotorsSince = Clock::now();
        mLow = low;
        mHigh = high;
    }

private:
    float axis(SDL_GameControllerAxis which) const {
        return std::max(mSdl.SDL_GameControllerGetAxis(mController, which) / float{SDL_JOYSTICK_AXIS_MAX}, -1.0f);
    }

    /// The kernel ends a rumble after about a minute, and SDL passes on only speeds that have changed.
    void renewRumble() {
        if ((mLow == 0 && mHigh == 0) || Clock::now() - mMotorsSince < 30s)
            return;
        const uint16_t low = mLow, high = mHigh;
        setMotors(0, 0);
        setMotors(low, high);
    }

    const Sdl& mSdl;
    SDL_GameController* const mController;
    uint16_t mLow = 0;
    uint16_t mHigh = 0;
    Clock::time_point mMotorsSince;
};

class SdlGamepads final : public GamepadSystem {
public:
    void update() override {
        if (mSdl)
            mSdl->SDL_GameControllerUpdate();
    }

    std::unique_ptr<Gamepad> openAnother() override {
        loadIfWanted();
        for (int i = 0; mSdl && i < mSdl->SDL_NumJoysticks(); ++i)
            if (!mSdl->SDL_GameControllerFromInstanceID(mSdl->SDL_JoystickGetDeviceInstanceID(i)))
                if (SDL_GameController* controller = mSdl->SDL_GameControllerOpen(i))
                    return std::make_unique<SdlGamepad>(*mSdl, controller);
        return nullptr;
    }

private:
    /// A process that has SDL anyway may have made virtual controllers.
    void loadIfWanted() try {
        if (mTried || !(mDevices.mayHaveGameControllers() || sdlCameSince()))
            return;
        mTried = true;
        mSdl = std::make_unique<Sdl>();
    } catch (const std::runtime_error&) {
        // There are no controllers, then.
    }

    /// Asks the loader only when something has been loaded since it was last asked.
    bool sdlCameSince() {
        const unsigned long long loads = SharedLibrary::loadsSoFar();
        if (loads != 0 && loads == mLoadsSeen)
            return false;
        mLoadsSeen = loads;
        return SharedLibrary::isLoaded(kSdlName);
    }

    bool mTried = false;
    zelkor::platform::InputDeviceWatch mDevices;
    unsigned long long mLoadsSeen = 0;
    std::unique_ptr<Sdl> mSdl;
};

} // namespace

std::unique_ptr<GamepadSystem> openMachineGamepads() { return std::make_unique<SdlGamepads>(); }

} // namespace zuzarader
