#include "platform/float_mode.h"
#include "platform/pages.h"
#include "platform/wait_word.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace zelkor::platform {
namespace {

using namespace std::chrono_literals;

TEST(WaitWord, SleeperSeesTheChangeOrTheDeadline) {
    WaitWord word = 0;
    const Deadline deadline = deadlineAfter(2ms);
    while (MonotonicClock::now() < *deadline)
        waitOnWord(word, 0, deadline);

    std::jthread sleeper([&] {
        while (word == 0)
            waitOnWord(word, 0, std::nullopt);
    });
    word = 1;
    wakeAllOnWord(word);
}

TEST(Pages, StartZeroedAndFailCleanly) {
    Pages pages(10000);
    ASSERT_EQ(pages.size(), 10000u);
    EXPECT_EQ(std::ranges::count(pages.bytes(), 0), 10000);
    EXPECT_FALSE(Pages(std::numeric_limits<size_t>::max() / 2));
}

TEST(FloatMode, DenormalsVanishOnlyInsideTheScope) {
    volatile float smallest = std::numeric_limits<float>::min();
    volatile float inside;
    {
        ScopedFlushToZero flush;
        inside = smallest / 2;
    }
    EXPECT_EQ(inside, 0.0f);
    EXPECT_GT(smallest / 2, 0.0f);
}

} // namespace
} // namespace zelkor::platform
