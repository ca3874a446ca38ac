// Uniformly partitioned convolution. The impulse response is cut into partitions of half a transform, whose spectra
// lie one after another in a buffer. Each partition of input is multiplied by all of them, and the products are summed
// in a ring that has one spectrum for each coming period. Only the first product is needed at once; the others are
// shared out over the blocks before the next partition is full.
#include "units/extended/spectral/family.h"
#include "units/kit/buffers.h"
#include "units/kit/fft_plan.h"
#include "zuzarader/base/text.h"

#include <cstring>

namespace zelkor::units {
namespace {

constexpr const char* kNoSpectra = "PartConv Error: Spectral data buffer not allocated \n";

/// False for a size that is not one of a transform.
bool makeUnwindowedPlan(PoolFftPlan& plan, World& world, int32_t size) {
    return plan.make(world, size, size, FftWindow::rectangular);
}

Error PreparePartConv(World& world, SndBuf& spectra, OscArgReader& arguments) {
    const uint32_t number = arguments.getInt();
    const int32_t size = arguments.getInt();
    const SndBuf& response = world.mBuffers[number < world.mNumBuffers ? number : 0];

    PoolFftPlan plan;
    const bool planned = makeUnwindowedPlan(plan, world, size);
    const int64_t length = size / 2;
    const int64_t partitions = planned ? (response.frames + length - 1) / length : 0;
    if (!planned || partitions * size > spectra.samples) {
        services(world).print(world, "PreparePartConv: memory allocation failed.\n");
        return Error::failed;
    }
    // From the end, so that a buffer can be its own source.
    for (int64_t i = partitions - 1; i >= 0; --i) {
        float* spectrum = spectra.data + i * size;
        const int64_t taken = std::min(length, response.frames - i * length);
        std::memmove(spectrum, response.data + i * length, taken * sizeof(float));
        std::fill(spectrum + taken, spectrum + size, 0.0f);
        services(world).fftForward(*plan, spectrum, spectrum);
    }
    return Error::none;
}

struct PartConv : Unit {
    enum Input { kSignal, kSize, kSpectra };

    /// The sum that falls due `periods` boundaries after the coming one.
    float* slot(int32_t periods) const { return &ring[static_cast<size_t>((nextSlot + periods) % partitions) * size]; }

    const SndBuf* spectra;
    int32_t size; ///< Of a transform: twice a partition.
    int32_t partitions;
    int32_t position; ///< In the partition, for input and output alike.
    int32_t nextSlot;
    int32_t spareBlocks; ///< The blocks of a period without a transform.
    int32_t sharesDone;
    PoolFftPlan plan;
    PoolArray<float> input;    ///< A partition, then zeros.
    PoolArray<float> spectrum; ///< Of the last full partition.
    PoolArray<float> output;   ///< A partition, then its tail.
    PoolArray<float> ring;
};

void giveUp(PartConv& unit, const char* reason) {
    services(unit).print(*unit.mWorld, "%s", reason);
    silence(unit);
    unit.mDone = true;
}

void addProduct(const PartConv& unit, int32_t partition, float* __restrict sum) {
    const size_t size = unit.size;
    const float* h = unit.spectra->data + partition * size;
    const float* x = unit.spectrum.data();
    sum[0] += h[0] * x[0];
    sum[1] += h[1] * x[1];
    for (size_t i = 2; i < size; i += 2) {
        sum[i] += h[i] * x[i] - h[i + 1] * x[i + 1];
        sum[i + 1] += h[i] * x[i + 1] + h[i + 1] * x[i];
    }
}

void finishPartition(PartConv& unit) {
    const int32_t length = unit.size / 2;
    float* due = unit.slot(0);
    services(unit).fftForward(*unit.plan, unit.input.data(), unit.spectrum.data());
    addProduct(unit, 0, due);
    services(unit).fftInverse(*unit.plan, due, due);

    float* output = unit.output.data();
    fillBlock(output, length, [=](int i) { return output[length + i] + due[i]; });
    std::copy_n(due + length, length, output + length);

    std::fill_n(due, unit.size, 0.0f);
    unit.nextSlot = (unit.nextSlot + 1) % unit.partitions;
    unit.position = unit.sharesDone = 0;
}

/// The last share takes what the division leaves over.
void addShare(PartConv& unit) {
    const int32_t share = (unit.partitions - 1) / unit.spareBlocks;
    const int32_t first = 1 + unit.sharesDone++ * share;
    const int32_t end = unit.sharesDone == unit.spareBlocks ? unit.partitions : first + share;
    for (int32_t partition = first; partition < end; ++partition)
        addProduct(unit, partition, unit.slot(partition - 1));
}

void PartConv_next(PartConv& unit, int n) {
    if (!unit.spectra->data || std::cmp_not_equal(unit.spectra->samples, unit.ring.size())) {
        giveUp(unit, kNoSpectra);
        return services(unit).clearUnitOutputs(unit, n);
    }
    std::copy_n(unit.in(PartConv::kSignal), n, &unit.input[unit.position]);
    unit.position += n;
    if (unit.position == unit.size / 2)
        finishPartition(unit);
    else if (unit.sharesDone < unit.spareBlocks)
        addShare(unit);
    std::copy_n(&unit.output[unit.position], n, unit.out());
}

void PartConv_Ctor(PartConv& unit) {
    World& world = *unit.mWorld;
    const int32_t size = unit.size = toInt(unit.in0(PartConv::kSize));
    if (!makeUnwindowedPlan(unit.plan, world, size) || !unit.input.allocate(world, size) ||
        !unit.spectrum.allocate(world, size) || !unit.output.allocate(world, size))
        return failAllocation(unit, "PartConv_Ctor");

    const float number = unit.in0(PartConv::kSpectra);
    const SndBuf* spectra = unit.spectra = Unit_LookupBuffer(unit, number);
    if (!spectra) {
        char reason[64];
        formatInto(reason, "PartConv Error: Invalid Spectral data bufnum %d \n", toInt(number));
        return giveUp(unit, reason);
    }
    if (!spectra->data)
        return giveUp(unit, kNoSpectra);
    if (spectra->samples == 0 || spectra->samples % size != 0)
        return giveUp(unit, "PartConv Error: fftsize doesn't divide spectral data buffer size or spectral data buffer "
                            "size is zero\n");
    unit.partitions = spectra->samples / size;

    const int32_t block = unit.mParent->mAudioRate->blockLength;
    if (size / 2 % block != 0)
        return giveUp(unit, "PartConv Error: block size doesn't divide partition size\n");
    unit.sharesDone = unit.spareBlocks = size / 2 / block - 1;
    if (unit.spareBlocks < 1)
        return giveUp(unit, "PartConv Error: no spareblocks, amortisation not possible! \n");

    if (!unit.ring.allocate(world, spectra->samples))
        return failAllocation(unit, "PartConv_Ctor");
    setWideCalc<PartConv_next>(unit);
    unit.out0() = 0;
}

} // namespace

void PartConvUnits_Load(UnitInterfaceTable& table) {
    defineUnit<PartConv, PartConv_Ctor>(table, "PartConv", Buffers::separate, kEveryOutput);
    table.defineBufGen(table, "PreparePartConv", PreparePartConv);
}

} // namespace zelkor::units
