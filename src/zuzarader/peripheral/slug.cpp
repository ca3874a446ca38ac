/*
 * Turns device names into slugs for use in addresses. device_name_slug repairs the name's UTF-8,
 * then walks it character by character, lowering each and folding runs of separators into one
 * underscore. freeSlug numbers a slug that is taken, and unique_slugs passes it the slugs given so
 * far, so of two clashing names the earlier keeps the plain slug.
 */
#include "zuzarader/peripheral/slug.h"

#include "zuzarader/base/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <locale>

namespace zuzarader {
namespace {

using namespace std::string_view_literals;

// The sv suffix keeps the leading NUL, at which a plain C string would end. The underscore is
// listed so that one already in the name folds with its neighbours.
constexpr std::string_view kSeparators = "\0 #*,/:?[]_{}"sv;

/// Takes one character off the front of a valid text.
std::string_view takeCharacter(std::string_view& text) {
    // The leading one bits of the first byte give the length: 0xC3 has two, so two bytes. ASCII
    // has none and counts as one. The text must not be empty.
    const std::string_view character = text.substr(0, std::max(std::countl_one(static_cast<uint8_t>(text[0])), 1));
    text.remove_prefix(character.size());
    return character;
}

char32_t decodeSequence(std::string_view sequence) {
    // For two bytes or more. The mask drops the length bits: 0xC3 0x84 starts with 3, and 3 << 6 |
    // 4 is 0xC4.
    char32_t value = sequence[0] & (0x7F >> sequence.size());
    for (const char byte : sequence.substr(1))
        value = value << 6 | (byte & 0x3F);
    return value;
}

std::string encode(char32_t value) {
    constexpr uint8_t kLeads[] = {0x00, 0xC0, 0xE0, 0xF0};
    const int following = (value >= 0x80) + (value >= 0x800) + (value >= 0x10000);
    std::string sequence(1, static_cast<char>(kLeads[following] | value >> (6 * following)));
    for (int i = following - 1; i >= 0; --i)
        sequence += static_cast<char>(0x80 | (value >> (6 * i) & 0x3F));
    return sequence;
}

std::locale unicodeLocale() try { return std::locale("C.UTF-8"); } catch (const std::runtime_error&) {
    return std::locale::classic();
}

std::string lowerCase(std::string_view character) {
    if (character.size() == 1)
        return zelkor::lowerAscii(character);
    // The one letter whose lower case is two characters, which a locale cannot say.
    if (character == "\u0130")
        return "i\u0307";
    static const std::locale unicode = unicodeLocale();
    return encode(std::tolower(static_cast<wchar_t>(decodeSequence(character)), unicode));
}

} // namespace

std::string device_name_slug(std::string_view name) {
    const std::string valid = zelkor::repairUtf8(name);
    std::string slug;
    for (std::string_view rest = valid; !rest.empty();) {
        const std::string_view character = takeCharacter(rest);
        if (kSeparators.find(character) == std::string_view::npos)
            slug += lowerCase(character);
        else if (!slug.empty() && !slug.ends_with('_'))
            slug += '_';
    }
    // Underscores are never doubled above, so removing one is enough. A name of separators alone
    // leaves nothing and becomes "unnamed".
    if (slug.ends_with('_'))
        slug.pop_back();
    return slug.empty() ? "unnamed" : slug;
}

std::string freeSlug(std::string_view name, std::span<const std::string> taken) {
    const std::string base = device_name_slug(name);
    std::string slug = base;
    // The number goes on the base, not on the last attempt, so "pad_2" is followed by "pad_3".
    for (int counter = 2; std::ranges::count(taken, slug) != 0; ++counter)
        slug = base + '_' + std::to_string(counter);
    return slug;
}

std::vector<std::string> unique_slugs(std::span<const std::string> names) {
    std::vector<std::string> slugs;
    for (const std::string& name : names)
        slugs.push_back(freeSlug(name, slugs));
    return slugs;
}

} // namespace zuzarader
