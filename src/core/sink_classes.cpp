/*
 * Turns a list such as "16:256,65536:2" into an array on the stack and passes it to the service in
 * one call, once the whole text has parsed. The helpers share one view and cut what they accept
 * from its front, so each starts where the last one stopped.
 */
#include "core/sink_classes.h"

#include <array>
#include <optional>

namespace zelkor {
namespace {

constexpr size_t kMostClasses = 8;

/// Takes a number, with the blanks around it, from the front of `text`.
std::optional<uint32_t> takeNumber(std::string_view& text) {
    // With only blanks left the search gives npos, which the minimum turns into the whole length.
    const auto skipBlanks = [&] { text.remove_prefix(std::min(text.size(), text.find_first_not_of(' '))); };
    skipBlanks();
    uint64_t value = 0;
    size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = 10 * value + static_cast<uint64_t>(text[digits] - '0');
        // Checked after each digit, so the 64-bit value cannot wrap however long the number is.
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    text.remove_prefix(digits);
    skipBlanks();
    return static_cast<uint32_t>(value);
}

/// Takes `separator` from the front of `text`, or says that it is not there.
bool take(std::string_view& text, char separator) {
    if (!text.starts_with(separator))
        return false;
    text.remove_prefix(1);
    return true;
}

} // namespace

bool parseSinkClasses(zuzarader::SinkService* sinks, zuzarader::SinkType type, std::string_view text) {
    std::array<zuzarader::SinkCellClass, kMostClasses> classes{};
    size_t count = 0;
    do {
        const std::optional<uint32_t> bytes = takeNumber(text);
        if (!bytes || !take(text, ':'))
            return false;
        const std::optional<uint32_t> cells = takeNumber(text);
        if (!cells || count == classes.size())
            return false;
        classes[count++] = {*bytes, *cells};
    } while (take(text, ','));
    // Leftover text, as in "16:256x", fails here before the service is called.
    return text.empty() && zuzarader::zuzarader_sinks_set_classes(sinks, type, std::span(classes).first(count));
}

} // namespace zelkor
