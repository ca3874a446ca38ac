#include "zuzarader/base/text.h"

#include <algorithm>
#include <cstdio>

namespace zelkor {

std::string_view formatListInto(std::span<char> buffer, const char* format, va_list arguments) {
    const int length = std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    if (length < 0 || buffer.empty())
        return "";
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

    va_start(arguments, format);
    formatListInto({text.data(), text.size() + 1}, format, arguments);
    va_end(arguments);
    return text;
}

} // namespace zelkor
