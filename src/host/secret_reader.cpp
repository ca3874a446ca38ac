#include "host/secret_reader.h"

#include "platform/process.h"

#include <charconv>

namespace zelkor {
namespace {

constexpr size_t kDigits = 2 * zuzarader::kSecretBytes;
constexpr size_t kLongestLine = 79;

std::string readLine() {
    std::string line;
    for (char next = 0; next != '\n' && line.size() < kLongestLine && platform::readStandardInput({&next, 1}) == 1;)
        line += next;
    return line;
}

} // namespace

std::optional<zuzarader::ClientSecret> readSecret(std::string& error) {
    const auto refuse = [&](const char* reason) {
        error = reason;
        return std::nullopt;
    };

    const std::string line = readLine();
    if (line.empty())
        return refuse("no secret on stdin: the launcher writes 64 hex digits and a newline");
    const std::string ending = line.substr(std::min(kDigits, line.size()));
    if (ending != "\n" && ending != "\r\n")
        return refuse("the secret on stdin is not 64 hex digits and a newline");

    std::array<uint8_t, zuzarader::kSecretBytes> bytes;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* pair = &line[2 * i];
        if (std::from_chars(pair, pair + 2, bytes[i], 16).ptr != pair + 2)
            return refuse("the secret on stdin is not 64 hex digits");
    }
    const auto secret = zuzarader::zuzarader_comms_secret_new(bytes);
    return secret ? secret : refuse("the secret on stdin is all zeros");
}

} // namespace zelkor
