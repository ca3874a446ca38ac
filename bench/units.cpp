// Every registered unit, alone in its synth but for what brings it its inputs. One without a recipe is an error.
#include "stage.h"
#include "unit_recipes.h"
#include "units/kit/define.h"

#include <cstdlib>
#include <iterator>
#include <sstream>

namespace zelkor::bench {
namespace {

constexpr int kVoices = 8;

enum Bus { kNoise = 16, kPulses, kRamp, kEveryOther, kWobble };
enum Buffer { kTable, kSecondTable, kTape, kKernel, kFrame, kSecondFrame };

/// Units that print or reply would otherwise be charged for keeping the text.
struct QuietStage : Stage {
    void sendReply(uint32_t target, Bytes message) override {
        if (listening)
            Stage::sendReply(target, message);
    }
    void log(std::string_view) override {}

    bool listening = true;
};

Lines wordsOf(std::string_view text) {
    std::istringstream stream{std::string(text)};
    return {std::istream_iterator<std::string>(stream), {}};
}

void prepareInputs(Stage& stage) {
    const auto wave = [](int count) { return tabulate(count, [](int i) { return std::sin(0.05 * i); }); };
    for (const Buffer table : {kTable, kSecondTable})
        stage.fillBuffer(table, tabulate(2048, [](int i) { return i / 1024.0 - 1; }));
    for (const Buffer frame : {kFrame, kSecondFrame})
        stage.fillBuffer(frame, wave(1024));
    stage.fillBuffer(kTape, wave(65536));
    stage.fillBuffer(kKernel, wave(2 * 65536));
    stage.send("/b_gen", int{kKernel}, "PreparePartConv", int{kTape}, 2048);

    Def def("inputs");
    def.out(int{kNoise},
            {def.ar("WhiteNoise"), def.ar("Impulse", {100, 0}), def.ar("Phasor", {0, 0.7, 0, 2048, 0}),
             def.ar("Impulse", {kSampleRate / 2, 0}), def.ar("MulAdd", {def.ar("SinOsc", {0.7, 0}), 0.005, 0.035})});
    stage.start(def, {}, 1);
}

/// How often a swept input swings to and fro, each second.
constexpr float kSweepRate = 3;

Port inputNamed(Def& def, const std::string& word, bool isFirst) {
    const std::pair<std::string_view, int> buses[] = {
        {"noise", kNoise}, {"pulses", kPulses}, {"ramp", kRamp}, {"wobble", kWobble}};
    const std::pair<std::string_view, int> buffers[] = {
        {"table", kTable}, {"tape", kTape}, {"kernel", kKernel}, {"frame", kFrame}};
    for (const auto& [name, bus] : buses)
        if (word == name)
            return def.ar("In", {bus});
    for (const auto& [name, buffer] : buffers)
        if (word == name)
            return buffer;
    if (word == "chain")
        return def.kr("FFT", {int{isFirst ? kFrame : kSecondFrame}, def.ar("In", {int{kNoise}}), 0.5, 0, 1, 0});
    // Made in the unit's own synth, as a patch would, so that its synths may still run side by side.
    if (word == "drift")
        return def.kr("MulAdd", {def.kr("SinOsc", {0.7, 0}), 0.005, 0.035});
    if (word == "vibrato" || word == "sine")
        return word == "vibrato" ? def.ar("MulAdd", {def.ar("SinOsc", {330, 0}), 200, 440})
                                 : def.ar("MulAdd", {def.ar("SinOsc", {330, 0}), 3, 0});
    // Made in the unit's own synth, which unlike `In` lets eight synths run side by side.
    if (word == "white")
        return def.ar("WhiteNoise");
    if (word == "formant")
        return def.ar("Formant", {440, 1760, 880});
    if (word == "vibrated")
        return def.ar("Vibrato", {def.ar("DC", {440}), 6, 0.02, 0, 0, 0.04, 0.1, 0});
    if (word == "stream")
        return def.dr("Dwhite", {INFINITY, 0, 1});
    // "1000~500" swings from 500 to 1500 at control rate, "1000~~500" at audio rate.
    if (const size_t tilde = word.find('~'); tilde != std::string::npos) {
        const bool audio = word.compare(tilde, 2, "~~") == 0;
        const float middle = std::stof(word.substr(0, tilde)), depth = std::stof(word.substr(tilde + (audio ? 2 : 1)));
        const CalcRate rate = audio ? CalcRate::audio : CalcRate::control;
        return def.unit(rate, "MulAdd", {def.unit(rate, "SinOsc", {kSweepRate, 0}), depth, middle});
    }
    return std::stof(word);
}

void timeUnit(benchmark::State& state, const std::string& name, const Recipe* recipe) {
    if (!recipe)
        return state.SkipWithError("it has no recipe");

    Def def;
    def.addControl("value", {1});
    def.localBuffers = def.localAudioBuses = 1;
    Ports inputs;
    for (const std::string& word : wordsOf(recipe->inputs))
        inputs.push_back(inputNamed(def, word, inputs.empty()));
    const Port port = def.unit(recipe->rate, name, inputs, recipe->outputs, recipe->special);
    if (recipe->rate == CalcRate::demand)
        def.ar("Demand", {def.ar("In", {int{kEveryOther}}), 0, port});

    QuietStage stage;
    prepareInputs(stage);
    stage.load(def);
    stage.listening = false;
    for (int voice = 0; voice < kVoices; ++voice)
        stage.send("/s_new", def.name, 1000 + voice, 1, 0);
    stage.time(state, kVoices);
    if (!stage.hasNode(1000))
        state.SkipWithError("its synth has ended");
}

} // namespace

/// "unit/CombL" for the first recipe that names a unit, and "unit/CombL/" and its variant for any other.
void registerUnitBenchmarks() {
    for (const std::string& name : EngineRig().unitNames()) {
        const Recipe* first = nullptr;
        for (const Recipe& recipe : unitRecipes()) {
            if (std::ranges::count(wordsOf(recipe.units), name) == 0)
                continue;
            const std::string title = "unit/" + name + (first ? "/" + std::string(recipe.variant) : "");
            benchmark::RegisterBenchmark(title.c_str(), timeUnit, name, &recipe)->MinTime(0.02);
            first = first ? first : &recipe;
        }
        if (!first)
            benchmark::RegisterBenchmark(("unit/" + name).c_str(), timeUnit, name, nullptr);
    }
}

} // namespace zelkor::bench

int main(int argc, char** argv) {
    // ZELKOR_PLAIN_KERNELS=1 times the plain kernels, which a processor without wide vectors runs.
    if (const char* plain = std::getenv("ZELKOR_PLAIN_KERNELS"); plain && std::string_view(plain) != "0")
        zelkor::units::gUseWideVectors = false;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    zelkor::bench::registerUnitBenchmarks();
    benchmark::RunSpecifiedBenchmarks();
}
