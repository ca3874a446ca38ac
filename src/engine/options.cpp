/*
 * Turns option text into checked numbers. `EngineOptions_Parse` cuts the text into lines and hands
 * each one that is neither blank nor a comment to `applyLine`, which finds the row in
 * `kEngineOptions` and writes through its member pointer. An empty answer means success; a fault
 * ends the parse, with the values of earlier lines still in place.
 */
#include "engine/options.h"

#include "zuzarader/base/text.h"

#include <algorithm>

namespace zelkor::engine {
namespace {

constexpr size_t kLongestQuote = 79;

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    // For "  a b " the first is 2 and the last 4, which gives 4 + 1 - 2 = 3 characters, "a b".
    return first == text.npos ? std::string_view() : text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

/// Takes the next character that counts in a name, in lower case; 0 at the end.
char takeLetter(std::string_view& name) {
    // With nothing but separators left, the search gives npos and the minimum empties the name.
    name.remove_prefix(std::min(name.find_first_not_of("_-"), name.size()));
    if (name.empty())
        return 0;
    const char letter = name.front();
    name.remove_prefix(1);
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
}

// Case, '_' and '-' do not count, so "Num-Buffers" and "num_buffers" both match "numBuffers".
bool sameName(std::string_view left, std::string_view right) {
    for (;;) {
        const char letter = takeLetter(left);
        if (letter != takeLetter(right))
            return false;
        if (letter == 0)
            return true;
    }
}

/// Applies one trimmed line. Returns what is wrong with it, or nothing.
std::string_view applyLine(std::string_view line, EngineOptionValues& values, std::span<char> scratch) {
    const size_t equals = line.find('=');
    // The line is already trimmed, so an '=' further in has a name before it that is not blank.
    if (equals == line.npos || equals == 0)
        return "expected name=value";

    const std::string_view name = trimmed(line.substr(0, equals));
    const auto row = std::ranges::find_if(kEngineOptions, [&](auto& option) { return sameName(name, option.name); });
    if (row == kEngineOptions.end())
        return "no such option";

    const std::string_view digits = trimmed(line.substr(equals + 1));
    if (digits.empty())
        return formatInto(scratch, "%s takes a number", row->name);

    uint64_t value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return formatInto(scratch, "%s takes a non-negative integer", row->name);
        value = value * 10 + (digit - '0');
        // Stopping here keeps the 64-bit sum from wrapping. The value is then above any 32-bit
        // maximum, so the range check refuses it.
        if (value > UINT32_MAX)
            break;
    }
    if (value < row->minimum || value > row->maximum)
        return formatInto(scratch, "%s must be between %u and %u", row->name, row->minimum, row->maximum);

    values.*row->value = static_cast<uint32_t>(value);
    return {};
}

} // namespace

bool EngineOptions_Parse(std::string_view text, EngineOptionValues& values, std::span<char> message) {
    values = {};
    if (!message.empty())
        message[0] = 0;

    text = text.substr(0, text.find('\0'));
    while (!text.empty()) {
        std::string_view line = text.substr(0, text.find('\n'));
        // Takes the newline too; the last line may have none, hence the minimum.
        text.remove_prefix(std::min(line.size() + 1, text.size()));
        // Goes before the trim, which knows only spaces and tabs and would stop at the '\r'.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || line.starts_with('#'))
            continue;

        // The fault may point into this buffer, so it has to last until the message is written.
        char scratch[96];
        if (const std::string_view fault = applyLine(line, values, scratch); !fault.empty()) {
            formatInto(message, "Morvath option \"%.*s\": %.*s", static_cast<int>(std::min(line.size(), kLongestQuote)),
                       line.data(), static_cast<int>(fault.size()), fault.data());
            return false;
        }
    }
    return true;
}

} // namespace zelkor::engine
