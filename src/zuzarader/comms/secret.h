// The secret that a client must prove before it is served, and the `AuthPacket` with which it proves it. Any thread
// may check; a secret is only read once made. Every copy of the secret's bytes that these functions make is cleared
// when it is let go, and none of them is ever logged.
#pragma once

#include "zuzarader/base/bytes.h"

#include <memory>
#include <optional>

namespace zuzarader {

constexpr size_t kSecretBytes = 32;
constexpr size_t kAuthPacketBytes = 56;

/// "/zuzarader/auth" with the secret as its one blob.
using AuthPacket = std::array<uint8_t, kAuthPacketBytes>;

/// Overwrites the bytes with zeros in a way that the compiler may not leave out.
void secret_wipe(std::span<uint8_t> bytes);

/// 32 bytes, never all zero. Can be copied and checked against, but not read; each copy clears itself when destroyed.
class ClientSecret {
public:
    ClientSecret(const ClientSecret&) = default;
    ClientSecret& operator=(const ClientSecret&) = default;
    ~ClientSecret() { secret_wipe(mBytes); }

private:
    ClientSecret() = default;

    friend ClientSecret* zuzarader_comms_secret_new(std::span<const uint8_t, kSecretBytes> bytes);
    friend bool zuzarader_comms_check_auth(const ClientSecret* secret, zelkor::Bytes packet);

    std::array<uint8_t, kSecretBytes> mBytes;
};

/// A new secret holding a copy of the bytes; null when every byte is zero. Freed with `zuzarader_comms_secret_free`.
ClientSecret* zuzarader_comms_secret_new(std::span<const uint8_t, kSecretBytes> bytes);
/// A new secret with the same bytes; null for null.
ClientSecret* zuzarader_comms_secret_copy(const ClientSecret* secret);
/// Clears the bytes and frees the secret. Null does nothing.
void zuzarader_comms_secret_free(ClientSecret* secret);

struct ClientSecretFree {
    void operator()(ClientSecret* secret) const { zuzarader_comms_secret_free(secret); }
};
using OwnedClientSecret = std::unique_ptr<ClientSecret, ClientSecretFree>;

/// Whether `received` is the `AuthPacket` of `secret`. Builds that packet on the stack, compares every byte whatever
/// differs first, and clears it again.
bool expected_auth_packet(std::span<const uint8_t, kSecretBytes> secret, zelkor::Bytes received);

/// Whether `packet` is the secret's `AuthPacket`. The time taken does not tell where they differ. Null admits nobody.
bool zuzarader_comms_check_auth(const ClientSecret* secret, zelkor::Bytes packet);

} // namespace zuzarader
