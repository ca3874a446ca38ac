// The names by which clients address MIDI ports and game controllers: in lower case, and without the characters that
// OSC address patterns reserve.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace zuzarader {

/// "MIDI: Port #1" gives "midi_port_1". The result is valid UTF-8 and never empty.
std::string device_name_slug(std::string_view name);

/// The name's slug, with "_2", "_3" and so on after it while that is among `taken`.
std::string freeSlug(std::string_view name, std::span<const std::string> taken);

/// A different slug for each name, in their order.
std::vector<std::string> unique_slugs(std::span<const std::string> names);

} // namespace zuzarader
