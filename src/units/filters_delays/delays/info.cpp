// The units that tell a synth about its timing, the server or a buffer.
#include "units/filters_delays/delays/family.h"
#include "units/kit/buffers.h"

namespace zelkor::units {
namespace {

/// These are meant to be scalar, and have no calc function. `kValue` is given the unit.
template <auto kValue>
void Info_Ctor(Unit& unit) {
    // The output is a float, so an integer above 2^24 may be rounded: a value of 16777217 comes
    // out as 16777216.
    unit.out0() = static_cast<float>(kValue(unit));
}

template <auto kValue>
void defineInfo(UnitInterfaceTable& table, std::string_view name) {
    defineUnit<Unit, Info_Ctor<kValue>>(table, name, kEveryOutput, kOwnReach);
}

// Goes by the rate that the unit itself runs at, so the answer depends on how the unit was
// created.
template <auto kField>
auto ofUnitRate(const Unit& unit) {
    return unit.mRate->*kField;
}

// Goes through the synth to its audio rate, so the answer is the same whatever rate the unit
// itself has.
template <auto kField>
auto ofAudioRate(const Unit& unit) {
    return unit.mParent->mAudioRate->*kField;
}

template <auto kField>
auto ofSynth(const Unit& unit) {
    return unit.mParent->*kField;
}

template <auto kField>
auto ofWorld(const Unit& unit) {
    return unit.mWorld->*kField;
}

void NumRunningSynths_next(Unit& unit) { unit.out0() = static_cast<float>(unit.mWorld->mNumGraphs); }

/// It keeps counting when it has an input that is not scalar.
void NumRunningSynths_Ctor(Unit& unit) {
    // With a scalar input no calc function is set, and the output keeps the count taken below.
    if (!unit.isScalarIn(0))
        setCalc<NumRunningSynths_next>(unit);
    NumRunningSynths_next(unit);
}

struct BufInfoUnit : Unit {
    enum Input { kBuffer };

    // The input is read again at each call, so a buffer number that changes while the synth runs
    // is followed.
    const SndBuf& buffer() { return mBuffer.get(*this, in0(kBuffer)); }

    ReadBuffer mBuffer;
};

template <auto kField>
void BufField_next(BufInfoUnit& unit) {
    unit.out0() = static_cast<float>(unit.buffer().*kField);
}

// The buffer's rate relative to the synth's audio rate: 44100 Hz in a synth at 48000 Hz gives
// 0.91875, the frames to advance per output sample to keep the recorded pitch.
void BufRateScale_next(BufInfoUnit& unit) {
    unit.out0() = static_cast<float>(unit.buffer().sampleRate * unit.mParent->mAudioRate->sampleDur);
}

// Counts frames, not samples, so that channels do not lengthen the result: 88200 samples in two
// channels are 44100 frames, which at 44100 Hz last one second.
void BufDur_next(BufInfoUnit& unit) {
    const SndBuf& buffer = unit.buffer();
    unit.out0() = static_cast<float>(buffer.frames * buffer.sampleDur);
}

} // namespace

void defineInfoUnits(UnitInterfaceTable& table) {
    defineInfo<ofUnitRate<&Rate::blockRate>>(table, "ControlRate");
    defineInfo<ofUnitRate<&Rate::blockDuration>>(table, "ControlDur");
    defineInfo<ofAudioRate<&Rate::sampleRate>>(table, "SampleRate");
    defineInfo<ofAudioRate<&Rate::sampleDur>>(table, "SampleDur");
    defineInfo<ofAudioRate<&Rate::radiansPerSample>>(table, "RadiansPerSample");
    defineInfo<ofAudioRate<&Rate::blockLength>>(table, "BlockSize");
    defineInfo<ofSynth<&Graph::mSubsampleOffset>>(table, "SubsampleOffset");
    defineInfo<ofSynth<&Graph::mID>>(table, "NodeID");
    defineInfo<ofWorld<&World::mNumInputs>>(table, "NumInputBuses");
    defineInfo<ofWorld<&World::mNumOutputs>>(table, "NumOutputBuses");
    defineInfo<ofWorld<&World::mNumAudioBusChannels>>(table, "NumAudioBuses");
    defineInfo<ofWorld<&World::mNumControlBusChannels>>(table, "NumControlBuses");
    defineInfo<ofWorld<&World::mNumBuffers>>(table, "NumBuffers");
    // Not made by `defineInfo`, since its constructor may set a calc function.
    defineUnit<Unit, NumRunningSynths_Ctor>(table, "NumRunningSynths");

    // These need a `BufInfoUnit` for its `ReadBuffer`; `BufField_next` is instantiated once for
    // each field, so the field is fixed at compile time.
    defineUnit<BufInfoUnit, start<BufField_next<&SndBuf::sampleRate>>>(table, "BufSampleRate");
    defineUnit<BufInfoUnit, start<BufField_next<&SndBuf::samples>>>(table, "BufSamples");
    defineUnit<BufInfoUnit, start<BufField_next<&SndBuf::frames>>>(table, "BufFrames");
    defineUnit<BufInfoUnit, start<BufField_next<&SndBuf::channels>>>(table, "BufChannels");
    defineUnit<BufInfoUnit, start<BufRateScale_next>>(table, "BufRateScale");
    defineUnit<BufInfoUnit, start<BufDur_next>>(table, "BufDur");
}

} // namespace zelkor::units
