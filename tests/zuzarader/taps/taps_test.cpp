#include "zuzarader/taps/taps.h"

#include <gtest/gtest.h>

#include <vector>

namespace zuzarader::test {
namespace {

/// An arena of 32-bit words whose second region holds 8 guest slots and 4 for tracks, of 64 bytes each.
class Taps : public testing::Test {
protected:
    static constexpr size_t kEntry = (448 + 64) / 4;
    static constexpr size_t kRegion = 256;

    Taps() {
        mWords[0] = 0x43574152;
        mWords[10] = 2;
        std::ranges::copy(std::array<uint32_t, 15>{8, kRegion * 4, 8192, 0, 0, 0, 0, 0, 8, 32, 64, 32, 4, 2, 4},
                          &mWords[kEntry]);
    }

    uint8_t* arena() { return reinterpret_cast<uint8_t*>(mWords.data()); }
    bool open(TapHandle& handle, uint32_t index, int32_t channels = 0) {
        return zuzarader_taps_open(&mTable, arena(), index, channels, handle);
    }
    void close(TapHandle& handle) { zuzarader_taps_close(&mTable, arena(), handle); }
    /// Opens minus closes, and changes.
    std::pair<int, int> counts() { return {mWords[kRegion + 1], mWords[kRegion + 3]}; }

    std::vector<uint32_t> mWords = std::vector<uint32_t>(kRegion + 2048);
    TapTable mTable;
};

TEST_F(Taps, OpeningShapesTheSlotAfresh) {
    uint32_t* slot = &mWords[kRegion + 8 + 11 * 16];
    uint32_t opens = 0;
    for (const auto& [asked, granted] : {std::pair{0, 2u}, {-1, 2u}, {1, 1u}, {3, 2u}}) {
        std::fill_n(slot + 4, 4, 99);
        TapHandle handle;
        ASSERT_TRUE(open(handle, 11, asked));
        EXPECT_EQ(handle.channels, granted);
        EXPECT_EQ(std::vector(slot, slot + 8), (std::vector<uint32_t>{1, granted, 4, ++opens, 0, 0, 0, 0}));
        close(handle);
        EXPECT_EQ(slot[0], 0u);
    }
    EXPECT_EQ(counts(), std::pair(0, 8));
}

TEST_F(Taps, ASlotThatWasTakenOverStaysActive) {
    TapHandle first, second;
    ASSERT_TRUE(open(first, 3) && open(second, 3));
    EXPECT_FALSE(zuzarader_taps_owns(&mTable, first));
    EXPECT_TRUE(zuzarader_taps_owns(&mTable, second));
    close(first);
    close(first);
    EXPECT_EQ(second.slot->active, 1u);
    EXPECT_TRUE(zuzarader_taps_owns(&mTable, second));
    EXPECT_EQ(counts(), std::pair(1, 2));
    close(second);
    EXPECT_FALSE(zuzarader_taps_owns(&mTable, second));
}

TEST_F(Taps, RefusesSlotsThatTheArenaDoesNotHave) {
    TapHandle handle;
    EXPECT_FALSE(open(handle, 12) || open(handle, UINT32_MAX));
    // The magic, the number of regions, the kind, the size and the stride.
    for (const auto& [word, value] :
         {std::pair{size_t{0}, 0u}, {10, 1}, {kEntry, 7}, {kEntry + 2, 32 + 12 * 64 - 1}, {kEntry + 10, 0}}) {
        const uint32_t saved = std::exchange(mWords[word], value);
        EXPECT_FALSE(open(handle, 0)) << word;
        mWords[word] = saved;
    }
    mWords[kEntry + 8] = 70;
    EXPECT_TRUE(open(handle, 63));
    EXPECT_FALSE(open(handle, 64) || handle.slot);
}

} // namespace
} // namespace zuzarader::test
