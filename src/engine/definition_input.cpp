/*
 * Takes bytes, counts and names off the front of a definition and stops at the first fault. The
 * error text doubles as the flag for a fault, and cursors made from one another share it, so a
 * fault in one ends them all.
 */
#include "engine/definition_input.h"

#include "zuzarader/base/text.h"

namespace zelkor::engine {

void DefinitionInput::fail(const char* format, ...) {
    // A later fault is mostly a consequence of the first, whose text must therefore stand.
    if (failed())
        return;
    va_list arguments;
    va_start(arguments, format);
    formatListInto(mError, format, arguments);
    va_end(arguments);
}

Bytes DefinitionInput::take(size_t size) {
    // A short input is not taken in part: the cursor stays put and the result is empty.
    if (size > mRest.size())
        fail("too little data");
    return failed() ? Bytes() : std::exchange(mRest, mRest.subspan(size)).first(size);
}

size_t GraphDef_CheckCount(DefinitionInput& input, int64_t count, size_t itemSize, const char* what) {
    const size_t left = input.rest().size();
    // Divides the bytes left and does not multiply the count, which could overflow: 100 bytes hold
    // at most 12 items of 8. The item size must not be 0.
    if (count < 0 || static_cast<size_t>(count) > left / itemSize)
        input.fail("SynthDef: %lld %s claimed, but only %zu bytes follow.", static_cast<long long>(count), what, left);
    return input.failed() ? 0 : count;
}

std::string_view DefinitionInput::readShortName() {
    constexpr size_t kLongest = sizeof(ControlName::mName) - 1;
    const size_t length = read<uint8_t>();
    if (length > kLongest)
        fail("name too long (> %zu chars): %.*s", kLongest, static_cast<int>(std::min(length, mRest.size())),
             mRest.empty() ? "" : asText(mRest).data());
    // After the failure above, take gives nothing, so a name that is too long comes out empty and
    // not cut short.
    const std::string_view name = asText(take(length));
    return name.substr(0, name.find('\0'));
}

std::string_view DefinitionInput::readDefinitionName() { return asText(take(read<uint8_t>())); }

} // namespace zelkor::engine
