#pragma once

#include "support/engine_rig.h"

namespace zelkor::test {

/// A rate at which `frames * kFrame` seconds are exactly that many frames.
inline constexpr double kEvenRate = 32768;
inline constexpr float kFrame = 1 / kEvenRate;

/// `inputs`, then a text as units take it: its length and its characters.
inline Ports withText(Ports inputs, std::string_view text, const Ports& after = {}) {
    inputs.emplace_back(text.size());
    inputs.insert(inputs.end(), text.begin(), text.end());
    inputs.insert(inputs.end(), after.begin(), after.end());
    return inputs;
}

/// The replies so far that begin with `prefix`.
inline Lines repliesTo(EngineRig& rig, std::string_view prefix) {
    Lines replies = rig.takeReplies();
    std::erase_if(replies, [=](const std::string& reply) { return !reply.starts_with(prefix); });
    return replies;
}

} // namespace zelkor::test
