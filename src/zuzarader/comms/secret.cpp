#include "zuzarader/comms/secret.h"

#include "zuzarader/base/osc_writer.h"

namespace zuzarader {

std::optional<ClientSecret> zuzarader_comms_secret_new(std::span<const uint8_t, kSecretBytes> bytes) {
    if (std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; }))
        return {};
    ClientSecret secret;
    zelkor::OscWriter(secret.mProof, "/zuzarader/auth").add(zelkor::Bytes(bytes)).finish();
    return secret;
}

bool zuzarader_comms_check_auth(const ClientSecret* secret, zelkor::Bytes packet) {
    if (!secret || packet.size() != kAuthPacketBytes)
        return false;
    // Volatile, so that the compiler may not stop at the first difference.
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < kAuthPacketBytes; ++i)
        difference = difference | (secret->mProof[i] ^ packet[i]);
    return difference == 0;
}

} // namespace zuzarader
