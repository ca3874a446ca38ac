// What makes one parameter's record sound.
#include "core/osc_message.h"
#include "core/params.h"
#include "zuzarader/base/text.h"

#include <cmath>

namespace zelkor {
namespace {

using enum ParamKind;

constexpr const char* kContradiction = "facts that contradict each other";
// Flags occupy bits 0 to 4, so a record with any higher bit set is refused.
constexpr uint32_t kFlagLimit = 32;
constexpr uint32_t kLastRole = 4;
/// A label takes at least three bytes of an entry's text.
constexpr float kChoiceLimit = ParamDef::kMaxTextBytes / 3;

bool isSoundName(const ParamDef& record) {
    const std::string_view name = oscAddress(asBytes({record.name, sizeof record.name}));
    // A name that fills the field is refused, which leaves room for a NUL. `list` depends on that
    // when it reads `entry.name` as a C string.
    return !name.empty() && name.size() < sizeof record.name && isValidUtf8(name);
}

bool isSoundRange(const ParamDef& record) {
    const float minimum = record.minimum, maximum = record.maximum;
    for (const float value : {minimum, maximum, record.defaultValue}) {
        // Kinds other than continuous need whole bounds and a whole default. `fitValue` relies on
        // this: clamping a rounded value to a whole bound leaves it whole.
        if (!std::isfinite(value) || (record.kind != continuous && value != std::trunc(value)))
            return false;
    }
    // Equal bounds are refused too, so a sound range has some width and `std::clamp` gets its
    // bounds in order.
    if (minimum >= maximum || record.defaultValue < minimum || record.defaultValue > maximum)
        return false;
    switch (record.kind) {
    case toggle: return minimum == 0 && maximum == 1;
    case midiRange: return minimum >= 0 && maximum <= 127;
    case choice: return minimum == 0 && maximum < kChoiceLimit;
    default: return true;
    }
}

bool flagsAndUnitAgree(const ParamDef& record) {
    const auto has = [&](int bit) { return (record.flags >> bit & 1) != 0; };
    // Bit 0 excludes bits 1 and 2, and bit 2 excludes bit 4. Flags of 5, bits 0 and 2, are
    // refused, while 3 fails for bits 0 and 1.
    if ((has(0) && (has(1) || has(2))) || (has(2) && has(4)))
        return false;
    if (has(3) && (record.kind == toggle || record.kind == midiRange))
        return false;
    return record.unit == 0 || record.kind == continuous || record.kind == integer;
}

bool isSoundTaper(const ParamDef& record) {
    const float taper = record.taper;
    if (taper == 0)
        return true;
    if (record.kind != continuous)
        return false;
    // A taper of -1 needs a range wholly above zero. Any other must be positive and not 1; the
    // finite test is there because infinity would pass both of those.
    return taper == -1 ? record.minimum > 0 : std::isfinite(taper) && taper > 0 && taper != 1;
}

bool fitsRole(const ParamDef& record) {
    if (record.role == 0)
        return true;
    if ((record.flags & ParamDef::kReadOnlyFlag) != 0)
        return false;
    // Roles 1 and 4 share the default and need a toggle. Anything above 4 has already been refused
    // by `checkFacts`.
    switch (record.role) {
    case 2: return record.unit == 5;
    case 3: return record.kind == midiRange;
    default: return record.kind == toggle;
    }
}

const char* checkFacts(const ParamDef& record) {
    if (record.kind == none || record.kind > group || record.unit > ParamDef::kCustomUnit ||
        record.flags >= kFlagLimit || record.role > kLastRole)
        return "no such kind, unit, flag or role";
    if (!isSoundName(record))
        return "a name empty, too long or not UTF-8";

    // Groups are settled before the range check, which would refuse their bounds of 0 and 0 as
    // having no width.
    if (record.kind == group) {
        if (record.role != 0)
            return param_error::kBadRole;
        const bool isBare = record.minimum == 0 && record.maximum == 0 && record.defaultValue == 0 &&
                            record.taper == 0 && record.unit == 0 && record.flags == 0;
        return isBare ? nullptr : kContradiction;
    }

    if (!isSoundRange(record))
        return param_error::kBadValue;
    if (!flagsAndUnitAgree(record) || !isSoundTaper(record))
        return kContradiction;
    return fitsRole(record) ? nullptr : param_error::kBadRole;
}

/// The text is a run of records: a tag byte, then a string and its NUL.
bool isSoundText(const ParamDef& record, Bytes allText) {
    enum Tag : uint8_t { kShortText = 1, kLongText, kUnitLabel, kChoiceLabel, kTagLimit };
    constexpr size_t kLongest[kTagLimit] = {0, 255, ParamDef::kMaxTextBytes, 31, 31};

    Bytes text;
    if (record.textLength != 0) {
        // The sum is made in 64 bits so that a huge offset cannot wrap round to a small end and
        // pass.
        if (record.textLength > ParamDef::kMaxTextBytes ||
            uint64_t{record.textOffset} + record.textLength > allText.size())
            return false;
        text = allText.subspan(record.textOffset, record.textLength);
    }

    uint32_t counts[kTagLimit] = {};
    while (!text.empty()) {
        const uint8_t tag = text[0];
        const std::string_view string = oscAddress(text.subspan(1));
        // The tag is tested before it indexes `kLongest`. Tag 0 has a limit of 0, so no string
        // that is not empty can go with it. The 2 stands for the tag byte and the NUL, so a string
        // cut off before its NUL is refused.
        if (tag >= kTagLimit || string.empty() || string.size() > kLongest[tag] || string.size() + 2 > text.size() ||
            !isValidUtf8(string))
            return false;
        ++counts[tag];
        text = text.subspan(string.size() + 2);
    }

    // Choices count from 0, so a maximum of 3 needs exactly four labels. Other kinds need none,
    // and a label on them is refused.
    const uint32_t choices = record.kind == choice ? static_cast<uint32_t>(record.maximum) + 1 : 0;
    return counts[kShortText] <= 1 && counts[kLongText] <= 1 && counts[kChoiceLabel] == choices &&
           counts[kUnitLabel] == (record.unit == ParamDef::kCustomUnit ? 1 : 0);
}

} // namespace

const char* checkParam(const ParamDef& record, Bytes text) {
    if (const char* refusal = checkFacts(record))
        return refusal;
    return isSoundText(record, text) ? nullptr : "text that is malformed, too long or does not fit the facts";
}

float fitValue(const ParamDef& entry, float value) {
    // Rounding comes before clamping: in a range of 0 to 127, 2.5 becomes 3 and 130.2 becomes 130,
    // then 127. Callers rule out NaN and infinity first.
    return std::clamp(entry.kind == continuous ? value : std::round(value), entry.minimum, entry.maximum);
}

} // namespace zelkor
