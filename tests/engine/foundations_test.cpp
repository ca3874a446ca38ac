// What the engine is built on and needs no World: options, the pool, the hash table and the FFT.
#include "engine/fft.h"
#include "engine/fft_functions.h"
#include "engine/hash_table.h"
#include "engine/options.h"
#include "engine/real_fft.h"
#include "engine/rt_pool.h"

#include <gmock/gmock.h>

#include <complex>
#include <map>
#include <numbers>
#include <random>

namespace zelkor::engine {
namespace {

using namespace std::literals;
using std::numbers::pi;
using testing::FloatNear;
using testing::Pointwise;

TEST(Options, ReadsLooseSpellingAndKeepsDefaults) {
    // Parsing starts by putting the defaults back: the 1 set here for maxGraphDefs is gone
    // afterwards and 1024 stands in its place.
    EngineOptionValues values{.maxGraphDefs = 1};
    // The sv suffix keeps the NUL inside the text, and parsing ends there, so maxNodes=1 is not
    // read. Case, underscores, hyphens and blanks in a name do not matter, a repeated option takes
    // its last value, and 012 is read as decimal 12, not as octal 10.
    ASSERT_TRUE(
        EngineOptions_Parse("# note\n\n NUM_buffers = 8\t\r\nrandom-Seed=1\nrandomSeed=012\0maxNodes=1"sv, values));
    EXPECT_EQ(values.numBuffers, 8u);
    EXPECT_EQ(values.randomSeed, 12u);
    EXPECT_EQ(values.maxNodes, 1024u);
    EXPECT_EQ(values.maxGraphDefs, 1024u);
    // The option counts units of 1024 bytes: 4194304 * 1024 is 2^32, to which 4096 is added. The
    // result does not fit 32 bits, so the arithmetic has to be done in 64.
    EXPECT_EQ(EngineCore_FastMemoryBytes("realTimeMemorySize=4194304"), (uint64_t{1} << 32) + 4096);
    // Text that does not parse yields 0 bytes.
    EXPECT_EQ(EngineCore_BulkMemoryBytes("nonsense"), 0u);
}

TEST(Options, NamesTheBadLine) {
    // Each pair is a line and the fault reported for it. A fault about a value names the option in
    // its canonical spelling, even if the line spelled it maxnodes. The last number is 2^64 + 1,
    // which would wrap round to an acceptable 1 if overflow went unnoticed; its range is reported
    // ahead of the trailing x.
    const std::pair<std::string, std::string> cases[] = {
        {"verbosity", "expected name=value"},
        {"= 3", "expected name=value"},
        {"numBuffer=3", "no such option"},
        {std::string(100, 'x') + "=3", "no such option"},
        {"maxnodes =", "maxNodes takes a number"},
        {"randomSeed=12 # why", "randomSeed takes a non-negative integer"},
        {"numBuffers=0", "numBuffers must be between 1 and 65535"},
        {"numBuffers=65536", "numBuffers must be between 1 and 65535"},
        {"maxNodes=18446744073709551617x", "maxNodes must be between 1 and 4194304"},
    };
    for (const auto& [line, fault] : cases) {
        EngineOptionValues values;
        char message[256];
        // The bad line stands between two good ones. The first has taken effect and the second has
        // not, so verbosity ends as 1: parsing stops at the fault without undoing what came
        // before.
        EXPECT_FALSE(EngineOptions_Parse("verbosity=1\n  " + line + " \nverbosity=2", values, message));
        // The message quotes the line without its surrounding blanks and cut to 79 characters,
        // which the line of 100 x's exercises.
        EXPECT_EQ(message, "Morvath option \"" + line.substr(0, 79) + "\": " + fault);
        EXPECT_EQ(values.verbosity, 1u);
    }
}

/// A pool over an area that is not aligned, which the test keeps.
class Pool : public testing::Test {
protected:
    static constexpr size_t kSize = 1 << 20;
    // The extra byte lets giveArea hand out an address one past the start of the vector. Being
    // static, the area is shared by the tests, so a new pool finds the bytes an earlier one left.
    static inline std::vector<uint8_t> area = std::vector<uint8_t>(kSize + RTPool::kAreaOverhead + 1);
    // Gives the area only for a request of exactly kSize plus the overhead; a pool that asked for
    // another size would get null.
    static void* giveArea(World*, size_t size) { return size == area.size() - 1 ? area.data() + 1 : nullptr; }
    static void takeArea(World*, void* given) { EXPECT_EQ(given, area.data() + 1); }

    RTPool pool{giveArea, takeArea, nullptr, kSize};
};

TEST_F(Pool, ChargesWholeChunksAndCanBeFilledExactly) {
    // A block is charged its size plus 32, rounded up to a multiple of 64, and at least 128. So 97
    // + 32 = 129 becomes 192, and 5000 + 32 = 5032 becomes 5056.
    for (const auto& [size, charge] : {std::pair{0, 128}, {96, 128}, {97, 192}, {5000, 5056}}) {
        void* const block = pool.alloc(size);
        EXPECT_EQ(kSize - pool.totalFree(), size_t(charge));
        pool.free(block);
    }
    // Adding 32 to SIZE_MAX would wrap to a small number, so the size must be refused before it is
    // rounded.
    EXPECT_FALSE(pool.alloc(SIZE_MAX));
    // With its 32 bytes this request is one byte more than the whole pool, while the next one
    // fills it exactly.
    EXPECT_FALSE(pool.alloc(kSize - 31));
    EXPECT_TRUE(pool.alloc(kSize - 32));
    EXPECT_EQ(pool.largestFree(), 0u);
}

TEST_F(Pool, FindsTheOneHoleThatFitsAmongManyOfNearlyItsSize) {
    std::vector<void*> holes;
    for (int i = 0; i < 20; ++i) {
        // The chunks are 2112 and 2048 bytes, which share bin 72. The search therefore has to
        // compare sizes within the bin and not take whichever chunk is first.
        holes.push_back(pool.alloc(i == 0 ? 2080 : 2016));
        ASSERT_TRUE(pool.alloc(1));
    }
    // Uses up the remaining space, so that the holes freed below are the only places left to
    // allocate from.
    ASSERT_TRUE(pool.alloc(pool.totalFree() - 32));
    for (void* hole : holes)
        pool.free(hole);

    EXPECT_EQ(pool.alloc(2080), holes[0]);
    // The remaining holes are 2048 bytes each, 64 too few for a request that needs 2112.
    EXPECT_FALSE(pool.alloc(2080));
}

TEST(PoolBins, HoldOneSizeEachBelow1024AndEighthsOfAPowerOfTwoAbove) {
    // Below 1024 the bin is size / 16. Above, each power of two is split into eight: from 1024 the
    // step is 128, so 1151 is still in 64 and 1152 starts 65. From 131072 the step is 16384, so
    // bin 127 starts at 131072 + 7 * 16384 = 245760, and larger sizes share it.
    for (const auto& [size, bin] : {std::pair{128, 8},
                                    {960, 60},
                                    {1023, 63},
                                    {1024, 64},
                                    {1151, 64},
                                    {1152, 65},
                                    {2048, 72},
                                    {2112, 72},
                                    {245759, 126},
                                    {245760, 127},
                                    {262144, 127},
                                    {size_t{1} << 31, 127}})
        EXPECT_EQ(RTPool::binOf(size), size_t(bin)) << size;
    EXPECT_EQ(RTPool::binOf(129), 8u); // the in-use bit does not count
}

TEST_F(Pool, TakesSmallChunksInTheOrderTheyCameAndLargerOnesSmallestFirst) {
    // Chunks of 128, 1216 and 1152 bytes, each kept apart from the next by a block in use.
    std::vector<void*> chunks;
    for (const size_t size : {96, 96, 96, 1184, 1120}) {
        chunks.push_back(pool.alloc(size));
        ASSERT_TRUE(pool.alloc(1));
    }
    // Chunk 1 is freed before chunk 0 so that order of release and order of address differ. Chunks
    // 3 and 4 both fall in bin 65, and the larger is freed first, so taking the first one in would
    // give the wrong answer for 1100, which needs 1152 bytes.
    for (const size_t i : {1, 0, 2, 3, 4})
        pool.free(chunks[i]);
    EXPECT_EQ(pool.alloc(1), chunks[1]);
    EXPECT_EQ(pool.alloc(96), chunks[0]);
    EXPECT_EQ(pool.alloc(50), chunks[2]);
    EXPECT_EQ(pool.alloc(1100), chunks[4]);
    EXPECT_EQ(pool.alloc(1100), chunks[3]);
}

TEST(PoolArea, IsAskedForOnceWithRoomForItsHeadersAndMustBeGiven) {
    // Static, because a lambda that captures nothing, as a plain function pointer requires, can
    // still write to it.
    static size_t asked = 0;
    const auto refuse = [](World*, size_t size) -> void* { return asked = size, nullptr; };
    try {
        // The function for giving the area back fails the test if called: no area was obtained, so
        // there is none to return.
        RTPool pool(
            refuse, [](World*, void*) { ADD_FAILURE(); }, nullptr, 4096);
        ADD_FAILURE();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not allocate new area");
    }
    EXPECT_EQ(asked, 4096u + 160);
}

TEST_F(Pool, ResizesIntoItsNeighboursBeforeItGivesUp) {
    void* const first = pool.alloc(1000);
    auto* const second = static_cast<char*>(pool.alloc(1000));
    void* const third = pool.alloc(1000);
    // With the rest of the pool taken, the middle block can grow only into its neighbours.
    ASSERT_TRUE(pool.alloc(pool.totalFree() - 32));
    std::strcpy(second, "kept");

    // Both neighbours are in use. The failed call leaves the old block valid, with its contents.
    EXPECT_FALSE(pool.realloc(second, 2000));
    pool.free(third);
    // Each chunk is 1088 bytes. The second and third together make 2176, enough for the 2048
    // needed, so the block grows without moving.
    EXPECT_EQ(pool.realloc(second, 2000), second);
    pool.free(first);
    // The 3072 bytes needed are reached only by including the chunk in front, so the block moves
    // down to the address of the first and its contents must move with it.
    ASSERT_EQ(pool.realloc(second, 3000), first);
    EXPECT_STREQ(static_cast<char*>(first), "kept");
}

TEST_F(Pool, KeepsBlocksApartAndMergesThemAgain) {
    std::mt19937 random(1);
    // Each view records the address and size of one live block, whose bytes all hold the low byte
    // of its index. An overlap with another block or with the pool's own data shows up as a
    // foreign byte.
    std::vector<std::string_view> blocks(300);
    const auto isWhole = [](std::string_view block, size_t i) {
        return block.find_first_not_of(char(i)) == block.npos;
    };
    for (int step = 0; step < 20000; ++step) {
        // The limit is itself random, from 8 to 65536, which favours small sizes while still
        // mixing in large ones.
        const size_t i = random() % blocks.size(), size = random() % (8u << random() % 14);
        ASSERT_TRUE(isWhole(blocks[i].substr(0, 64), i));
        char* block = const_cast<char*>(blocks[i].data());
        if (random() % 2) {
            // The slot may be empty, so this also frees null; likewise realloc below gets null for
            // an empty slot and then has to allocate. If realloc fails, the slot keeps its old
            // block, which must remain intact.
            pool.free(block);
            blocks[i] = {};
        } else if ((block = static_cast<char*>(pool.realloc(block, size)))) {
            ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % RTPool::kAlignment, 0u);
            ASSERT_TRUE(isWhole({block, std::min(size, blocks[i].size())}, i));
            blocks[i] = {static_cast<char*>(std::memset(block, int(i), size)), size};
        }
    }
    for (const std::string_view block : blocks)
        pool.free(const_cast<char*>(block.data()));
    // Equal totals show that nothing leaked, and a largest chunk of kSize shows that the free
    // pieces were merged back into one.
    EXPECT_EQ(pool.totalFree(), kSize);
    EXPECT_EQ(pool.largestFree(), kSize);
}

#ifdef __SANITIZE_ADDRESS__
TEST_F(Pool, ShowsMisuseToTheSanitizer) {
    auto* const block = static_cast<volatile char*>(pool.alloc(96));
    // 96 bytes fill a 128-byte chunk exactly, so this is the first byte past it. The death test
    // runs the write in a child process, which leaves the block usable here; volatile keeps the
    // compiler from dropping the write.
    EXPECT_DEATH(block[96] = 1, "use-after-poison");
    pool.free(const_cast<char*>(block));
    EXPECT_DEATH(block[0] = 1, "use-after-poison");
}
#endif

TEST(HashTable, AgreesWithAMapAtACapacityThatIsNoPowerOfTwo) {
    struct Item {
        int32_t id;
    };
    EngineHost heap;
    OwnedHashTable<Item, ByID<&Item::id>> table;
    ASSERT_TRUE(table.reserve(heap, 100));
    // The table hands back the addresses of the items it was given, so they must stay put. Map
    // nodes do not move when others are added or erased.
    std::map<int32_t, Item> held;
    std::mt19937 random(2);
    for (int step = 0; step < 20000; ++step) {
        // 200 possible ids for 100 places, so the table also gets to be full.
        const int32_t id = static_cast<int32_t>(random() % 200) - 100;
        Item twin{id};
        if (held.contains(id)) {
            ASSERT_EQ(table.find(id), &held[id]);
            // The twin has the same id but is another object: it can neither be added beside the
            // held item nor remove it.
            ASSERT_FALSE(table.add(twin) || table.remove(twin));
            // The item leaves the table before its map node is destroyed; the other way round the
            // table would point at freed memory.
            ASSERT_TRUE(table.remove(held[id]));
            held.erase(id);
        } else {
            ASSERT_FALSE(table.find(id));
            // A full table must refuse the item. The size is tested before held[id] inserts a
            // node, so it still counts the items in the table.
            ASSERT_EQ(held.size() < 100 ? table.add(held[id] = twin) : !table.add(twin), true);
        }
        ASSERT_EQ(table.count(), held.size());
    }
    // These 500 items exceed the reserved 100, so the table has to grow and carry the earlier
    // items along.
    for (int32_t id = 1000; id < 1500; ++id)
        ASSERT_TRUE(table.addGrowing(heap, held[id] = {id}));
    for (auto& [id, item] : held)
        EXPECT_EQ(table.find(id), &item);
}

// The fixed seed makes each call with the same size return the same samples.
std::vector<float> noise(size_t size) {
    std::mt19937 random(3);
    std::vector<float> samples(size);
    std::ranges::generate(samples, [&] { return std::uniform_real_distribution(-1.f, 1.f)(random); });
    return samples;
}

// Sums the transform straight from its definition, in double precision. Reducing bin * n modulo
// the size keeps the angle within one turn: for 8 samples, bin 3 and n = 5, 15 becomes 7, the same
// angle without the rounding error of a large argument.
std::complex<double> binOf(const std::vector<float>& samples, size_t bin) {
    std::complex<double> sum;
    for (size_t n = 0; n < samples.size(); ++n)
        sum += std::polar(1.0, -2 * pi * (bin * n % samples.size()) / samples.size()) * double{samples[n]};
    return sum;
}

TEST(RealFft, MatchesTheDefinitionAndInvertsAtEverySize) {
    for (size_t size = kSmallestFft; size <= kLargestFft; size *= 2) {
        SCOPED_TRACE(size);
        const std::vector<float> samples = noise(size);
        const auto log2 = static_cast<int32_t>(std::bit_width(size) - 1);
        std::vector<float> frame = samples;
        RealFft_Forward(frame.data(), log2, 1, Fft_CosTable(log2));

        // The allowance grows with the root of the size, for instance 3.2e-5 at 1024 points.
        const double tolerance = 1e-6 * std::sqrt(size);
        // The bins at 0 and size / 2 are purely real for real input, so they share the first two
        // places; each other bin is a real and imaginary pair at 2 * bin.
        EXPECT_NEAR(frame[0], binOf(samples, 0).real(), tolerance);
        EXPECT_NEAR(frame[1], binOf(samples, size / 2).real(), tolerance);
        // Direct sums are slow, so above 256 points only some bins are checked. At 512 the step is
        // 31, giving 1, 32, 63 and so on, odd and even in turn.
        for (size_t bin = 1; bin < size / 2; bin += size <= 256 ? 1 : size / 16 - 1)
            EXPECT_LT(std::abs(binOf(samples, bin) - std::complex<double>(frame[2 * bin], frame[2 * bin + 1])),
                      tolerance);

        // The inverse does its own division by the size, so the samples come back unscaled.
        RealFft_Inverse(frame.data(), log2, 1, Fft_CosTable(log2));
        EXPECT_THAT(frame, Pointwise(FloatNear(1e-6), samples));
    }
}

TEST(RealFft, TakesRowsInTurnAndItsCosinesFromOneTablePerSize) {
    // An impulse of 16 points has every bin 1; a lone Nyquist term, and a lone first bin, come back as waves.
    std::vector<float> rows(48, 0.f);
    rows[0] = 1;
    rows[16 + 1] = 1;
    rows[32 + 2] = 1;
    RealFft_Forward(rows.data(), 4, 1, Fft_CosTable(4));
    // Odd places hold imaginary parts, which are 0, except place 1, which holds the real Nyquist
    // bin.
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(rows[i], i % 2 == 1 && i > 1 ? 0.f : 1.f) << i;
    const std::vector<float> spectra(rows.begin() + 16, rows.end());
    RealFft_Inverse(rows.data() + 16, 4, 2, Fft_CosTable(4));
    for (size_t n = 0; n < 16; ++n) {
        // The Nyquist term occurs once in the full spectrum and gives 1/16 with alternating sign.
        // Bin 1 also stands for its mirror image, bin 15, hence the factor 2 in the next check.
        EXPECT_NEAR(rows[16 + n], (n % 2 ? -1.0 : 1.0) / 16, 1e-7) << n;
        EXPECT_NEAR(rows[32 + n], 2 * std::cos(2 * pi * n / 16) / 16, 1e-7) << n;
    }
    std::vector<float> untouched = rows;
    // A count of zero rows must leave the data alone.
    RealFft_Forward(rows.data(), 4, 0, Fft_CosTable(4));
    EXPECT_EQ(rows, untouched);

    size_t offset = 0;
    for (int32_t log2 = 3; log2 <= 15; ++log2) {
        const size_t size = size_t{1} << log2;
        EXPECT_EQ(Fft_CosTable(log2) - Fft_CosTable(3), ptrdiff_t(offset)) << log2;
        // Checks 0, 45 and 90 degrees. At 90 the cosine computed from a rounded pi is about 6e-17,
        // and the comparison is relative, so an exact 0 in the table would not pass.
        for (size_t k = 0; k <= size / 4; k += size / 8)
            EXPECT_FLOAT_EQ(Fft_CosTable(log2)[k], float(std::cos(2 * pi * k / size))) << log2;
        // A table holds a quarter wave with both ends, size / 4 + 1 values, padded to a multiple
        // of 4: 3 become 4 for size 8, and 5 become 8 for size 16.
        offset += (size / 4 + 4) / 4 * 4;
    }
    EXPECT_EQ(Fft_CosTable(2), Fft_CosTable(3));
}

// Plans take their memory from the fixture's pool, passed as the context, so the pool's free total
// tells whether everything was returned.
struct Fft : Pool {
    const FftAllocator allocator{
        [](void* context, size_t bytes) { return static_cast<RTPool*>(context)->alloc(bytes); },
        [](void* context, void* block) { static_cast<RTPool*>(context)->free(block); }, &pool};
};

TEST_F(Fft, WindowsOnTheWayInAndOutAndPadsWithZeros) {
    const std::pair<FftWindow, double (*)(double)> windows[] = {
        {FftWindow::rectangular, [](double) { return 1.0; }},
        {FftWindow::sine, [](double x) { return std::sin(pi * x); }},
        {FftWindow::hann, [](double x) { return 0.5 - 0.5 * std::cos(2 * pi * x); }},
    };
    for (const auto& [window, shape] : windows) {
        // The window's period is the length rounded up to a power of two: 600 gives 1024 and 3
        // gives 4.
        for (const auto& [length, period] : {std::pair{1024u, 1024.0}, {600u, 1024.0}, {512u, 512.0}, {3u, 4.0}}) {
            const FftPlanPtr plan(Fft_Create(allocator, 1024, length, window));
            const std::vector<float> samples = noise(length);
            // The buffers start as 9 so that leftovers show: past the length, the output has to be
            // zeros.
            std::vector<float> spectrum(1024, 9), output(1024, 9), expected(1024);
            for (size_t i = 0; i < length; ++i)
                expected[i] = samples[i] * std::pow(shape(i / period), 2);
            Fft_Forward(*plan, samples.data(), spectrum.data());
            Fft_Inverse(*plan, spectrum.data(), output.data());
            EXPECT_THAT(output, Pointwise(FloatNear(1e-6), expected)) << length;
        }
    }
    // Refused are sizes too small, too large or not a power of two, and lengths of zero or beyond
    // the size.
    for (const auto& [size, length] : {std::pair{4, 4}, {65536, 8}, {1000, 8}, {64, 0}, {64, 65}})
        EXPECT_FALSE(Fft_Create(allocator, size, length, FftWindow::hann)) << size;
    EXPECT_EQ(pool.totalFree(), kSize);
}

TEST_F(Fft, ScalesWithItsWindowBothWays) {
    const FftPlanPtr plan(Fft_Create(allocator, 64, 64, FftWindow::rectangular));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->scale, 1.f);
    // The scale applies in both directions: 64 ones sum to 64, halved to 32 in bin 0, and the way
    // back halves again, leaving 0.25. Input and output may be the same buffer.
    plan->scale = 0.5f;
    std::vector<float> signal(64, 1.f);
    Fft_Forward(*plan, signal.data(), signal.data());
    EXPECT_FLOAT_EQ(signal[0], 32);
    Fft_Inverse(*plan, signal.data(), signal.data());
    EXPECT_THAT(signal, testing::Each(FloatNear(0.25, 1e-6)));
}

} // namespace
} // namespace zelkor::engine
