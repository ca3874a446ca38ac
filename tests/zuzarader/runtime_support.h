// What the tests of the runtime's libraries share.
#pragma once

#include "platform/udp_socket.h"
#include "zuzarader/base/osc_writer.h"
#include "zuzarader/handle/core.h"

#include <gmock/gmock.h>

#include <mutex>
#include <thread>

namespace zuzarader::test {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace zelkor::platform;
using testing::ElementsAre;
using testing::IsEmpty;
using zelkor::asBytes;
using zelkor::asText;
using zelkor::Bytes;

constexpr auto kPatience = 60s;

/// Polls until the condition holds. False when it never does.
[[nodiscard]] inline bool eventually(const std::function<bool()>& condition) {
    for (const auto deadline = deadlineAfter(kPatience); !condition(); std::this_thread::sleep_for(1ms))
        if (MonotonicClock::now() > *deadline)
            return false;
    return true;
}

/// Texts that other threads report.
class Events {
public:
    void add(std::string_view text) {
        const std::lock_guard guard(mMutex);
        mTexts.emplace_back(text);
    }

    /// Waits for at least `count`, and takes all that there are.
    std::vector<std::string> take(size_t count = 0) {
        EXPECT_TRUE(eventually([&] {
            const std::lock_guard guard(mMutex);
            return mTexts.size() >= count;
        }));
        const std::lock_guard guard(mMutex);
        return std::exchange(mTexts, {});
    }

private:
    std::mutex mMutex;
    std::vector<std::string> mTexts;
};

/// The runtime's log lines, from now on.
inline Events& captureLog() {
    static Events lines;
    zuzarader_core_set_log([](ZuzaraderCore*, std::string_view line) { lines.add(line); });
    lines.take();
    return lines;
}

struct CoreShutter {
    void operator()(ZuzaraderCore* core) const { zuzarader_core_shutdown(core); }
};
using OwnedCore = std::unique_ptr<ZuzaraderCore, CoreShutter>;

/// Holds a core's lock, bound as `kind`.
class Locked {
public:
    explicit Locked(const OwnedCore& core, BindingKind kind = BindingKind::Control) : mCore(core.get()) {
        EXPECT_EQ(zuzarader_core_lock(mCore, LockMode::wait), LockResult::acquired);
        mPrevious = zuzarader_core_bind({mCore, kind, true});
    }
    ~Locked() {
        zuzarader_core_restore(mPrevious);
        zuzarader_core_unlock(mCore);
    }

private:
    ZuzaraderCore* mCore;
    ThreadBinding mPrevious;
};

inline std::string sized(std::string_view bytes) {
    std::string frame(4, '\0');
    zelkor::storeBig(frame.data(), static_cast<uint32_t>(bytes.size()));
    return frame.append(bytes);
}

std::string message(std::string_view address, const auto&... arguments) {
    return std::string(asText(zelkor::buildOscMessage(address, arguments...)));
}

/// Its time tag is 0x0102030405060708.
inline std::string bundle(std::initializer_list<std::string> elements) {
    std::string packet = "#bundle\0\1\2\3\4\5\6\7\10"s;
    for (const std::string& element : elements)
        packet += sized(element);
    return packet;
}

} // namespace zuzarader::test
