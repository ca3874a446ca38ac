// A target without a fuzzer: it runs the files named on the command line, and its seeds for "--seeds".
#include "support/target.h"

#include <fstream>

int main(int count, char** arguments) {
    using namespace zelkor::fuzz;
    for (const char* argument : std::span(arguments, count).subspan(1)) {
        std::fprintf(stderr, "%s\n", argument);
        if (argument == std::string_view("--seeds")) {
            for (const Input& seed : seeds())
                run(seed);
        } else {
            std::ifstream file(argument, std::ios::binary);
            require(file.is_open(), "the file can be read");
            run(Input(std::istreambuf_iterator<char>(file), {}));
        }
    }
}
