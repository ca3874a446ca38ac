// CheckBadValues and Sanitize: finding and replacing samples that are not ordinary numbers.
#include "units/kit/effect.h"

#include <bit>

namespace zelkor::units {
namespace {

/// The numbers are what CheckBadValues outputs. Zero is normal.
enum ValueClass : uint32_t { kNormal, kNotANumber, kInfinite, kDenormal };

/// By the bits: the engine runs with denormals read as zero, so no comparison can see one.
ValueClass classify(float x) {
    constexpr uint32_t kInfinity = 0x7f800000, kSmallestNormal = 0x00800000;
    // With the sign bit cleared, the bits order as magnitudes do: -1.0f, 0xbf800000, becomes
    // 0x3f800000, which lies between the two bounds and so is normal.
    const uint32_t size = std::bit_cast<uint32_t>(x) & 0x7fffffff;
    // A NaN has the exponent of infinity and a nonzero fraction, so it lies above it: 0x7fc00000
    // gives kNotANumber. Zero is excluded by name, since it too lies below the smallest normal
    // number.
    return size > kInfinity                      ? kNotANumber
           : size == kInfinity                   ? kInfinite
           : size != 0 && size < kSmallestNormal ? kDenormal
                                                 : kNormal;
}

struct CheckBadValues : Unit {
    enum Input { kIdentifier = kSignal + 1, kPostMode };
    enum PostMode { kEverySample = 1, kEveryChange = 2 };

    void postSample(ValueClass found, int32_t identifier) const {
        // Indexed by ValueClass, like the table in postChange, so both must keep the order of the
        // enum.
        static constexpr const char* kNames[] = {"", "NaN", "Infinite number", "Denormal"};
        if (found != kNormal)
            services(*mWorld).print(*mWorld, "%s found in Synth %d, ID: %d\n", kNames[found], mParent->mID, identifier);
    }

    void postChange(ValueClass found, int32_t identifier) {
        static constexpr const char* kNames[] = {"normal", "NaN", "infinity", "denormal"};
        if (found != mPrevious) {
            // Each call leaves the count at 1 or more, so a count of 0 means that there is no
            // earlier run to report.
            if (mSameCount == 0)
                services(*mWorld).print(*mWorld, "CheckBadValues: %s found in Synth %d, ID %d\n", kNames[found],
                                        mParent->mID, identifier);
            else
                services(*mWorld).print(*mWorld,
                                        "CheckBadValues: %s found in Synth %d, ID %d (previous %d values were %s)\n",
                                        kNames[found], mParent->mID, identifier, mSameCount, kNames[mPrevious]);
            mPrevious = found;
            mSameCount = 0;
        }
        // Counts the current sample too: after normal, normal, NaN the message speaks of 2
        // previous values, and the new run stands at 1. A long run stops at INT32_MAX rather than
        // overflow.
        mSameCount += mSameCount < INT32_MAX;
    }

    int32_t mSameCount;
    ValueClass mPrevious;
};

void CheckBadValues_next(CheckBadValues& unit, int n) {
    const int32_t identifier = toInt(unit.in0(CheckBadValues::kIdentifier));
    // Read once for the whole block. A mode other than 1 or 2 prints nothing, but the class still
    // goes out.
    const int32_t mode = toInt(unit.in0(CheckBadValues::kPostMode));
    filterBlock(unit, n, [&](float x) {
        const ValueClass found = classify(x);
        if (mode == CheckBadValues::kEverySample)
            unit.postSample(found, identifier);
        else if (mode == CheckBadValues::kEveryChange)
            unit.postChange(found, identifier);
        return found;
    });
}

struct Sanitize : Unit {
    enum Input { kReplacement = kSignal + 1 };
};

void Sanitize_next(Sanitize& unit, int n) {
    const float* in = unit.in(kSignal);
    const Signal replacement = unit.signal(Sanitize::kReplacement);
    // Zero passes through, as classify calls it normal. The replacement is taken at the same index
    // as the sample it stands in for.
    fillBlock(unit.out(), n, [=](int i) { return classify(in[i]) == kNormal ? in[i] : replacement[i]; });
}

} // namespace

void TestUnits_Load(UnitInterfaceTable& table) {
    defineUnit<CheckBadValues, start<CheckBadValues_next>>(table, "CheckBadValues");
    defineUnit<Sanitize, start<Sanitize_next>>(table, "Sanitize");
}

} // namespace zelkor::units
