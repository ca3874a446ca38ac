// Text: printf-style formatting, with the format checked by the compiler, and the test for UTF-8.
#pragma once

#include <cstdarg>
#include <span>
#include <string>
#include <string_view>

namespace zelkor {

/// Formats into `buffer`, cutting what does not fit; the text ends in a NUL. Fit for the audio thread.
[[gnu::format(printf, 2, 3)]] std::string_view formatInto(std::span<char> buffer, const char* format, ...);
[[gnu::format(printf, 2, 0)]] std::string_view formatListInto(std::span<char> buffer, const char* format, va_list);

/// Formats a text of any length. Allocates.
[[gnu::format(printf, 1, 2)]] std::string formatText(const char* format, ...);

/// False for cut sequences, overlong forms, surrogates and values above U+10FFFF.
bool isValidUtf8(std::string_view text);

/// Lowers the letters A to Z, whatever the locale, and leaves every other byte as it is.
std::string lowerAscii(std::string_view text);

/// The text with U+FFFD in place of each sequence that is not UTF-8.
std::string repairUtf8(std::string_view text);

} // namespace zelkor
