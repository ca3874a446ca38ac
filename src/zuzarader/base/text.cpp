/*
 * Formats printf-style text and checks, lowers or repairs strings, with no state kept between
 * calls. Both variadic formatters end in `formatListInto`, which does the bounded write:
 * `formatInto` hands it the caller's buffer, `formatText` a string sized by a first, measuring
 * pass. `repairUtf8` asks `isValidUtf8` about each piece, so the two agree on what is well formed.
 */
#include "zuzarader/base/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

namespace zelkor {

std::string_view formatListInto(std::span<char> buffer, const char* format, va_list arguments) {
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    // An empty buffer has no room even for the NUL, and `size() - 1` below would wrap.
    if (length < 0 || buffer.empty())
        return "";
    // `vsnprintf` returns the length of the uncut text: 20 characters into 8 bytes give min(20,
    // 7), the 7 that were written.
    return {buffer.data(), std::min(static_cast<size_t>(length), buffer.size() - 1)};
}

std::string_view formatInto(std::span<char> buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string_view text = formatListInto(buffer, format, arguments);
    va_end(arguments);
    return text;
}

std::string formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text(std::max(std::vsnprintf(nullptr, 0, format, arguments), 0), '\0');
    va_end(arguments);

    // The measuring pass used up the list, so it is started again. The one byte past `size()` is
    // the string's own terminator, which receives the NUL.
    va_start(arguments, format);
    formatListInto({text.data(), text.size() + 1}, format, arguments);
    va_end(arguments);
    return text;
}

bool isValidUtf8(std::string_view text) {
    constexpr uint32_t kLowestOfLength[] = {0, 0, 0x80, 0x800, 0x10000};
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<uint8_t>(text[at++]);
        const size_t length = std::countl_one(lead);
        if (length == 0)
            continue;
        // One leading 1 bit is a continuation byte without a lead. The size test keeps the loop
        // below inside the text.
        if (length == 1 || length > 4 || text.size() - at < length - 1)
            return false;
        uint32_t value = lead & (0x7f >> length);
        for (size_t i = 1; i < length; ++i) {
            const auto next = static_cast<uint8_t>(text[at++]);
            if ((next & 0xc0) != 0x80)
                return false;
            value = value << 6 | (next & 0x3f);
        }
        // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it is refused.
        if (value < kLowestOfLength[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;
    }
    return true;
}

std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& letter : lowered)
        if (letter >= 'A' && letter <= 'Z')
            letter += 'a' - 'A';
    return lowered;
}

std::string repairUtf8(std::string_view text) {
    // Fills the missing bytes with the lowest continuation byte, so a prefix passes only if some
    // character starts with it.
    const auto beginsCharacter = [](std::string_view start, size_t length) {
        return isValidUtf8(std::string(start).append(length - start.size(), '\x80'));
    };
    std::string repaired;
    while (!text.empty()) {
        const size_t length = std::max(std::countl_one(static_cast<uint8_t>(text[0])), 1);
        // E2 82 41 stops at 2 good bytes, which become a single U+FFFD; the 41 then stands as "A".
        size_t good = 1;
        while (good < std::min(length, text.size()) && beginsCharacter(text.substr(0, good + 1), length))
            ++good;
        repaired += isValidUtf8(text.substr(0, good)) ? text.substr(0, good) : "\uFFFD";
        text.remove_prefix(good);
    }
    return repaired;
}

} // namespace zelkor
