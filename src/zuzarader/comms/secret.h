// The secret that a client must prove before it is served. Any thread may check.
#pragma once

#include "zuzarader/base/bytes.h"

#include <optional>

namespace zuzarader {

constexpr size_t kSecretBytes = 32;
constexpr size_t kAuthPacketBytes = 56;

/// "/zuzarader/auth" with the secret as its one blob.
using AuthPacket = std::array<uint8_t, kAuthPacketBytes>;

/// Can be copied and checked against, but not read.
class ClientSecret {
    ClientSecret() = default;

    friend std::optional<ClientSecret> zuzarader_comms_secret_new(std::span<const uint8_t, kSecretBytes> bytes);
    friend bool zuzarader_comms_check_auth(const ClientSecret* secret, zelkor::Bytes packet);

    AuthPacket mProof;
};

/// Empty when every byte is zero.
std::optional<ClientSecret> zuzarader_comms_secret_new(std::span<const uint8_t, kSecretBytes> bytes);

/// Whether `packet` is the secret's `AuthPacket`. The time taken does not tell where they differ. Null admits nobody.
bool zuzarader_comms_check_auth(const ClientSecret* secret, zelkor::Bytes packet);

} // namespace zuzarader
