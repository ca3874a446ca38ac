/*
 * Reads the arguments of a verb one after another. The read functions take the list by reference,
 * so successive calls move along it, while trailingTimeTag walks a copy and leaves the caller's
 * place alone. realOf turns the four number kinds into a double for both number readers.
 */
#include "zuzarader/peripheral/verb_arguments.h"

#include "zuzarader/base/saturate.h"

namespace zuzarader {
namespace {

std::optional<double> realOf(const OscArg& arg) {
    switch (arg.kind) {
    case OscArgKind::int32: return arg.int32();
    case OscArgKind::int64: return static_cast<double>(arg.int64());
    case OscArgKind::float32: return arg.float32();
    case OscArgKind::float64: return arg.float64();
    default: return {};
    }
}

} // namespace

std::optional<std::string_view> read_text_arg(OscArgs& args) {
    const auto arg = osc_next_arg(args);
    if (!arg || (arg->kind != OscArgKind::string && arg->kind != OscArgKind::symbol))
        return {};
    return arg->text();
}

std::optional<int32_t> read_int_arg(OscArgs& args) {
    const auto arg = osc_next_arg(args);
    // An int64 must not reach the saturation below: 2^32 + 5 gives 5 here, not the int32 maximum.
    if (arg && arg->kind == OscArgKind::int64)
        return static_cast<int32_t>(arg->int64());
    if (const auto real = arg ? realOf(*arg) : std::nullopt)
        return zelkor::saturate<int32_t>(*real);
    return {};
}

std::optional<double> read_real_arg(OscArgs& args) {
    const auto arg = osc_next_arg(args);
    return arg ? realOf(*arg) : std::nullopt;
}

TimeTag trailingTimeTag(OscArgs args) {
    TimeTag time = 0;
    // Each later argument replaces the result, so a time tag followed by an int32 gives 0.
    while (const auto arg = osc_next_arg(args))
        time = arg->kind == OscArgKind::timeTag ? arg->timeTag() : 0;
    return time;
}

} // namespace zuzarader
