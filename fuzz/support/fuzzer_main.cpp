// A target under libFuzzer. "--seeds=FOLDER" has the seeds written there before the run.
#include "support/target.h"

#include <fstream>
#include <string>

using namespace zelkor;
using namespace zelkor::fuzz;

extern "C" {

// Supplied by libFuzzer. It changes the bytes in place and returns their new number, at most
// `room`.
size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t room);

int LLVMFuzzerInitialize(int* count, char*** arguments) {
    constexpr std::string_view kSwitch = "--seeds=";
    // libFuzzer itself passes over arguments that begin with two dashes, so the switch can stay in
    // the list. The folder must exist already.
    for (const std::string_view argument : std::span(*arguments, *count)) {
        if (!argument.starts_with(kSwitch))
            continue;
        const std::string stem = std::string(argument.substr(kSwitch.size())) + "/seed-";
        for (int number = 0; const Input& seed : seeds())
            std::ofstream(stem + std::to_string(number++), std::ios::binary) << asText(seed);
    }
    return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    run({data, size});
    return 0;
}

size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t room, unsigned seed) {
    Mutator mutator(seed, LLVMFuzzerMutate);
    Input input(data, data + size);
    // At least one change, and after each a further one in two cases of three, which makes three
    // on average.
    do
        mutate(input, mutator);
    while (!mutator.oneIn(3));
    // A cut through the last packet does no harm, as splitPackets() lets a length that is too long
    // take the rest.
    input.resize(std::min(input.size(), room));
    std::ranges::copy(input, data);
    return input.size();
}
}
