/*
 * Reads one line from standard input, accepts it only as an exact run of hex digits with a line
 * ending, and turns it into a client secret. A check that fails puts its reason in `error` and
 * returns nothing, and the buffers are wiped as the function returns.
 */
#include "host/secret_reader.h"

#include "platform/process.h"

#include <charconv>

namespace zelkor {
namespace {

constexpr size_t kDigits = 2 * zuzarader::kSecretBytes;
constexpr size_t kLongestLine = 79;

std::string readLine() {
    std::string line;
    line.reserve(kLongestLine); // so that no shorter copy of the digits is left behind in freed memory
    // Reading byte by byte leaves what follows the newline unread; the length cap keeps `line`
    // within its reserve.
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

    std::string line = readLine();
    std::array<uint8_t, zuzarader::kSecretBytes> bytes;
    // Neither the digits nor the bytes stay behind in memory.
    const struct Wipe {
        std::string& line;
        std::array<uint8_t, zuzarader::kSecretBytes>& bytes;
        ~Wipe() {
            zuzarader::secret_wipe({reinterpret_cast<uint8_t*>(line.data()), line.size()});
            zuzarader::secret_wipe(bytes);
        }
    } wipe{line, bytes};

    if (line.empty())
        return refuse("no secret on stdin: the launcher writes 64 hex digits and a newline");
    // A short line gives an empty ending and is refused, so the loop below has all its digits to
    // index.
    const std::string ending = line.substr(std::min(kDigits, line.size()));
    if (ending != "\n" && ending != "\r\n")
        return refuse("the secret on stdin is not 64 hex digits and a newline");

    for (size_t i = 0; i < bytes.size(); ++i) {
        const char* pair = &line[2 * i];
        // A pair such as `4g` parses as 4 but stops after one character, which the end pointer
        // shows.
        if (std::from_chars(pair, pair + 2, bytes[i], 16).ptr != pair + 2)
            return refuse("the secret on stdin is not 64 hex digits");
    }
    const zuzarader::OwnedClientSecret secret(zuzarader::zuzarader_comms_secret_new(bytes));
    if (!secret)
        return refuse("the secret on stdin is all zeros");
    return *secret;
}

} // namespace zelkor
