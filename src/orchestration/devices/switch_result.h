// How a switch of devices ended.
#pragma once

#include <cstdint>
#include <string>

namespace zelkor {

struct SwitchResult {
    /// Success when `error` is empty.
    static SwitchResult of(std::string error) { return {.ok = error.empty(), .error = std::move(error)}; }

    /// The error, but empty after any success.
    std::string failure() const { return ok ? "" : error; }

    bool ok = false;
    int32_t swapType = 0;    ///< 1 when the synthesis engine was rebuilt, else 0.
    std::string error = {};  ///< For the client. It may also explain a success that fell short.
    std::string output = {}; ///< In use now, or the one that was asked for.
    std::string input = {};
    double rate = 0;
    int32_t buffer = 0;
    bool inputDropped = false; ///< The output would only open without the input.
    std::string inputError = {};
    bool intentRecorded = false; ///< Only the driver was noted, for the next switch; no device was opened.
    bool wentBack = false;       ///< The new output stayed silent, and the previous one plays again.
};

} // namespace zelkor
