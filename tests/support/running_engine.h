// A whole `ZuzaraderEngine` in the test's own process, with its replies and log lines gathered as text.
#pragma once

#include "orchestration/zuzarader_engine.h"
#include "support/osc_text.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <mutex>

namespace zelkor::test {

/// Lines that any thread may add.
class Transcript {
public:
    void add(std::string line) {
        const std::lock_guard lock(mMutex);
        mLines.push_back(std::move(line));
        mGrown.notify_all();
    }

    /// The lines since the last call.
    std::vector<std::string> take() {
        const std::lock_guard lock(mMutex);
        return std::exchange(mLines, {});
    }

    /// Waits for a line that begins with `start`, and takes it with all before it.
    std::vector<std::string> takeThrough(std::string_view start) {
        std::unique_lock lock(mMutex);
        const auto found = waitFor(start, lock);
        std::vector<std::string> taken(mLines.begin(), found + 1);
        mLines.erase(mLines.begin(), found + 1);
        return taken;
    }

    std::string await(std::string_view start) { return takeThrough(start).back(); }

    /// Waits for such a line and takes only that, for lines that come in no fixed order.
    std::string pick(std::string_view start) {
        std::unique_lock lock(mMutex);
        const auto found = waitFor(start, lock);
        std::string line = std::move(*found);
        mLines.erase(found);
        return line;
    }

private:
    /// When the line does not come, the test fails and an empty one stands in for it.
    std::vector<std::string>::iterator waitFor(std::string_view start, std::unique_lock<std::mutex>& lock) {
        std::vector<std::string>::iterator found;
        const auto arrived = [&] {
            found = std::ranges::find_if(mLines, [&](const std::string& line) { return line.starts_with(start); });
            return found != mLines.end();
        };
        if (mGrown.wait_for(lock, std::chrono::seconds(60), arrived))
            return found;
        ADD_FAILURE() << "no \"" << start << "\" in " << testing::PrintToString(mLines);
        return mLines.emplace(mLines.begin());
    }

    std::mutex mMutex;
    std::condition_variable mGrown;
    std::vector<std::string> mLines;
};

class RunningEngine : public testing::Test {
protected:
    /// Renders on request unless the test changes `config` before it calls `boot`.
    RunningEngine() {
        config.manualAudioPump = config.fixedStartTime = true;
        config.makeShmSegment = false;
        engine.onReply = [this](Bytes message, int32_t) { replies.add(oscText(message)); };
        engine.onPrint = [this](std::string_view line) { log.add(std::string(line)); };
    }

    void boot() { engine.init(config); }

    template <class... Arguments>
    BoundaryStatus send(std::string_view address, const Arguments&... arguments) {
        return engine.submitPacket(buildOscMessage(address, arguments...), 0);
    }

    Transcript replies;
    Transcript log;
    ZuzaraderEngine::Config config;
    ZuzaraderEngine engine;
};

} // namespace zelkor::test
