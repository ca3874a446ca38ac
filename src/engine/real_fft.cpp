// N real samples are taken as N/2 complex ones, which go through a radix-4 Stockham transform. That form sorts itself
// as it goes back and forth between two arrays, and with real and imaginary parts kept apart every pass works on four
// values at a time.
#include "engine/real_fft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace zelkor::engine {
namespace {

using Lanes [[gnu::vector_size(16)]] = float;
constexpr size_t kLanes = 4;

/// Below this there is too little to fill the lanes.
constexpr size_t kSmallestFastSize = 32;

Lanes loadLanes(const float* from) {
    Lanes lanes;
    std::memcpy(&lanes, from, sizeof lanes);
    return lanes;
}

void storeLanes(float* to, Lanes lanes) { std::memcpy(to, &lanes, sizeof lanes); }
Lanes allLanes(float value) { return Lanes{value, value, value, value}; }
Lanes zipLow(Lanes a, Lanes b) { return __builtin_shufflevector(a, b, 0, 4, 1, 5); }
Lanes zipHigh(Lanes a, Lanes b) { return __builtin_shufflevector(a, b, 2, 6, 3, 7); }
Lanes backwards(Lanes a) { return __builtin_shufflevector(a, a, 3, 2, 1, 0); }

/// Four complex numbers.
struct Complex {
    Lanes re, im;

    Complex operator+(Complex z) const { return {re + z.re, im + z.im}; }
    Complex operator-(Complex z) const { return {re - z.re, im - z.im}; }
    Complex operator*(Complex z) const { return {re * z.re - im * z.im, re * z.im + im * z.re}; }
    Complex operator*(float scale) const { return {re * scale, im * scale}; }
    Complex timesI() const { return {-im, re}; }
    Complex conjugate() const { return {re, -im}; }
    /// Takes four bins to the other side of the spectrum.
    Complex mirrored() const { return {backwards(re), -backwards(im)}; }
};

/// Complex numbers as two arrays.
template <class Float>
struct Split {
    Float* re;
    Float* im;

    Complex load(size_t i) const { return {loadLanes(re + i), loadLanes(im + i)}; }
    Complex repeat(size_t i) const { return {allLanes(re[i]), allLanes(im[i])}; }
    void store(size_t i, Complex z) const {
        storeLanes(re + i, z.re);
        storeLanes(im + i, z.im);
    }
    /// Exchanging the parts before and after a transform reverses its direction.
    Split exchanged() const { return {im, re}; }
};
using Signal = Split<float>;

Complex loadPairs(const float* pairs, size_t i) {
    const Lanes low = loadLanes(pairs + 2 * i), high = loadLanes(pairs + 2 * i + kLanes);
    return {__builtin_shufflevector(low, high, 0, 2, 4, 6), __builtin_shufflevector(low, high, 1, 3, 5, 7)};
}

void storePairs(float* pairs, size_t i, Complex z) {
    storeLanes(pairs + 2 * i, zipLow(z.re, z.im));
    storeLanes(pairs + 2 * i + kLanes, zipHigh(z.re, z.im));
}

/// e^(-2 pi i k / n) for k below n/2, for every power of two n.
class Twiddles {
public:
    Twiddles() {
        constexpr size_t half = kLargestFft / 2, quarter = kLargestFft / 4;
        for (size_t k = 0; k < quarter; ++k) {
            const double angle = 2 * std::numbers::pi * k / kLargestFft;
            mRe[half + quarter + k] = mIm[half + k] = static_cast<float>(-std::sin(angle));
            mRe[half + k] = static_cast<float>(std::cos(angle));
            mIm[half + quarter + k] = -mRe[half + k];
        }
        for (size_t i = half - 1; i > 0; --i) {
            mRe[i] = mRe[2 * i];
            mIm[i] = mIm[2 * i];
        }
    }

    Split<const float> of(size_t n) const { return {mRe + n / 2, mIm + n / 2}; }

private:
    alignas(64) float mRe[kLargestFft];
    alignas(64) float mIm[kLargestFft];
};
const Twiddles kTwiddles;

struct Four {
    Complex a, b, c, d;
};

/// The four-point transform of the values `distance` apart from `i` on.
[[gnu::always_inline]] inline Four butterfly(Signal x, size_t i, size_t distance) {
    const Complex a = x.load(i), b = x.load(i + distance), c = x.load(i + 2 * distance), d = x.load(i + 3 * distance);
    const Complex turned = (b - d).timesI();
    return {(a + c) + (b + d), (a - c) - turned, (a + c) - (b + d), (a - c) + turned};
}

void storeTransposed(float* to, Lanes a, Lanes b, Lanes c, Lanes d) {
    storePairs(to, 0, {zipLow(a, c), zipLow(b, d)});
    storePairs(to, kLanes, {zipHigh(a, c), zipHigh(b, d)});
}

/// The one pass whose lanes are four different butterflies of a single transform.
void firstPass(Signal from, Signal to, size_t count) {
    const auto once = kTwiddles.of(count), twice = kTwiddles.of(count / 2);
    for (size_t p = 0; p < count / 4; p += kLanes) {
        const Complex w1 = once.load(p), w2 = twice.load(p);
        const Four y = butterfly(from, p, count / 4);
        const Complex b = y.b * w1, c = y.c * w2, d = y.d * (w1 * w2);
        storeTransposed(to.re + 4 * p, y.a.re, b.re, c.re, d.re);
        storeTransposed(to.im + 4 * p, y.a.im, b.im, c.im, d.im);
    }
}

/// Splits each of `stride` interleaved transforms of `length` points into four.
void middlePass(Signal from, Signal to, size_t length, size_t stride) {
    const auto once = kTwiddles.of(length), twice = kTwiddles.of(length / 2);
    for (size_t p = 0; p < length / 4; ++p) {
        const Complex w1 = once.repeat(p), w2 = twice.repeat(p), w3 = w1 * w2;
        for (size_t q = 0; q < stride; q += kLanes) {
            const Four y = butterfly(from, stride * p + q, stride * length / 4);
            const size_t at = 4 * stride * p + q;
            to.store(at, y.a);
            to.store(at + stride, y.b * w1);
            to.store(at + 2 * stride, y.c * w2);
            to.store(at + 3 * stride, y.d * w3);
        }
    }
}

/// Finishes transforms of two or four points, which need no twiddles. It may work in place.
void lastPass(Signal from, Signal to, size_t length, size_t stride) {
    for (size_t q = 0; q < stride; q += kLanes) {
        if (length == 2) {
            const Complex a = from.load(q), b = from.load(q + stride);
            to.store(q, a + b);
            to.store(q + stride, a - b);
        } else {
            const Four y = butterfly(from, q, stride);
            to.store(q, y.a);
            to.store(q + stride, y.b);
            to.store(q + 2 * stride, y.c);
            to.store(q + 3 * stride, y.d);
        }
    }
}

/// Replaces `count` values, 16 or more, by their forward transform.
void transform(Signal values, Signal spare, size_t count) {
    firstPass(values, spare, count);
    Signal from = spare, to = values;
    size_t length = count / 4;
    for (; length > 4; length /= 4) {
        middlePass(from, to, length, count / length);
        std::swap(from, to);
    }
    lastPass(from, values, length, count / length);
}

/// The transform as its definition gives it.
void transformDirectly(const float* input, float* output, float* scratch, size_t size, bool inverse) {
    const auto circle = kTwiddles.of(size);
    std::fill_n(scratch, size, 0.f);
    for (size_t packed = 0; packed < size; ++packed) {
        const size_t bin = packed == 1 ? size / 2 : packed / 2;
        const float* const part = packed > 1 && packed % 2 == 1 ? circle.im : circle.re;
        for (size_t n = 0; n < size; ++n) {
            const size_t angle = bin * n % size;
            const float weight = angle < size / 2 ? part[angle] : -part[angle - size / 2];
            if (inverse)
                scratch[n] += input[packed] * weight * (packed > 1 ? 2 : 1) / size;
            else
                scratch[packed] += input[n] * weight;
        }
    }
    std::copy_n(scratch, size, output);
}

/// cos(2 pi k / N) for every N from 8 to `kLargestFft`, each table N/4 + 1 values padded to a multiple of 4, one after
/// another from the smallest.
class CosineTables {
public:
    static constexpr size_t kFloats = 16432; // the padded tables together

    CosineTables() {
        size_t start = 0;
        for (int32_t log2 = kSmallestFftLog2; log2 <= kLargestFftLog2; ++log2) {
            const size_t size = size_t{1} << log2, count = size / 4 + 1;
            mStarts[log2] = start;
            for (size_t k = 0; k < count; ++k)
                mValues[start + k] = static_cast<float>(std::cos(2 * std::numbers::pi * k / size));
            start += (count + 3) & ~size_t{3};
        }
    }

    const float* of(int32_t log2) const {
        return mValues + mStarts[std::clamp(log2, kSmallestFftLog2, kLargestFftLog2)];
    }

private:
    alignas(64) float mValues[kFloats]{};
    size_t mStarts[kLargestFftLog2 + 1]{};
};
const CosineTables kCosines;

/// e^(-2 pi i k / N) for the four k from `k` on, from the cosine table: the sines are the cosines of N/4 - k.
Complex twiddlesAt(const float* cosines, size_t size, size_t k) {
    return {loadLanes(cosines + k), -backwards(loadLanes(cosines + size / 4 - k - (kLanes - 1)))};
}

/// The other array that the transform sorts itself through. Each thread has its own, so that no call allocates.
float* spareFloats() {
    alignas(64) static thread_local float spare[kLargestFft];
    return spare;
}

void forward(float* data, size_t size, const float* cosines) {
    if (size < kSmallestFastSize)
        return transformDirectly(data, data, spareFloats(), size, false);
    const size_t count = size / 2;
    float* const scratch = spareFloats();
    const Signal z{scratch, scratch + count};
    for (size_t i = 0; i < count; i += kLanes)
        z.store(i, loadPairs(data, i));
    transform(z, {data, data + count}, count);

    // Bins k and count - k together hold the spectra of the even and of the odd samples.
    for (size_t k = 1; k <= count / 2; k += kLanes) {
        const size_t mirror = count - k - (kLanes - 1);
        const Complex low = z.load(k) * 0.5f, high = z.load(mirror).mirrored() * 0.5f;
        const Complex even = low + high, odd = (twiddlesAt(cosines, size, k) * (low - high)).timesI();
        storePairs(data, k, even - odd);
        storePairs(data, mirror, (even + odd).mirrored());
    }
    data[0] = z.re[0] + z.im[0];
    data[1] = z.re[0] - z.im[0];
}

void inverse(float* data, size_t size, const float* cosines) {
    if (size < kSmallestFastSize)
        return transformDirectly(data, data, spareFloats(), size, true);
    const size_t count = size / 2;
    float* const scratch = spareFloats();
    const Signal z{scratch, scratch + count};
    const float scale = static_cast<float>(1.0 / size);

    for (size_t k = 1; k <= count / 2; k += kLanes) {
        const size_t mirror = count - k - (kLanes - 1);
        const Complex low = loadPairs(data, k) * scale, high = loadPairs(data, mirror).mirrored() * scale;
        const Complex even = low + high;
        const Complex odd = (twiddlesAt(cosines, size, k).conjugate() * (low - high)).timesI();
        z.store(k, even + odd);
        z.store(mirror, (even - odd).mirrored());
    }
    const float dc = data[0], nyquist = data[1];
    z.re[0] = (dc + nyquist) * scale;
    z.im[0] = (dc - nyquist) * scale;

    transform(z.exchanged(), {data, data + count}, count);
    for (size_t i = 0; i < count; i += kLanes)
        storePairs(data, i, z.load(i));
}

/// Runs `once` over each row of a valid size.
template <class Once>
void eachRow(float* data, int32_t log2Size, int32_t rows, const float* cosines, Once once) {
    if (!data || !cosines || log2Size < kSmallestFftLog2 || log2Size > kLargestFftLog2)
        return;
    const size_t size = size_t{1} << log2Size;
    for (int32_t row = 0; row < rows; ++row)
        once(data + row * size, size, cosines);
}

} // namespace

void RealFft_Forward(float* data, int32_t log2Size, int32_t rows, const float* cosines) {
    eachRow(data, log2Size, rows, cosines, forward);
}

void RealFft_Inverse(float* data, int32_t log2Size, int32_t rows, const float* cosines) {
    eachRow(data, log2Size, rows, cosines, inverse);
}

const float* Fft_CosTable(int32_t log2Size) { return kCosines.of(log2Size); }

} // namespace zelkor::engine
