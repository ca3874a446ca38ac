// A request under "/zuzarader/clock/", and the way back to its sender. When the request's last argument is an int32,
// that is its tag, and every reply ends with it.
#pragma once

#include "core/osc_message.h"
#include "zuzarader/base/osc_writer.h"
#include "zuzarader/base/saturate.h"

#include <cmath>
#include <functional>
#include <string>

namespace zelkor {

inline constexpr std::string_view kClockPrefix = "/zuzarader/clock/";

/// Times cross the wire as whole microseconds of NTP time.
inline int64_t toWireTime(double seconds) { return saturate<int64_t>(std::round(seconds * 1e6)); }
inline double fromWireTime(int64_t micros) { return static_cast<double>(micros) / 1e6; }

class ClockRequest {
public:
    using Reply = std::function<void(Bytes)>;

    /// The bytes must outlive the request.
    ClockRequest(Bytes bytes, Reply reply) : message(bytes), send(std::move(reply)) {
        for (const OscArgument argument : message.arguments())
            tag = argument.int32();
    }

    /// What follows the prefix; empty for an address without it.
    std::string_view verb() const {
        return message.address().starts_with(kClockPrefix) ? message.address().substr(kClockPrefix.size()) : "";
    }

    /// False unless the arguments begin with these types.
    template <class... Values>
    bool read(Values&... values) const {
        return message.arguments().read(values...);
    }

    /// Answers at the prefix followed by `name`. `fill(OscWriter&)` adds the arguments.
    template <class Fill>
    void replyWith(std::string_view name, Fill&& fill) const {
        send(buildOscMessageWith(std::string(kClockPrefix).append(name), [&](OscWriter& writer) {
            fill(writer);
            if (tag)
                writer.add(*tag);
        }));
    }

    template <class... Arguments>
    void reply(std::string_view name, const Arguments&... arguments) const {
        replyWith(name, [&](OscWriter& writer) { writer.add(arguments...); });
    }

    OscMessage message;
    Reply send;
    std::optional<int32_t> tag;
};

} // namespace zelkor
