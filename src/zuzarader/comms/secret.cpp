/*
 * Makes, copies and frees heap-held secrets, and checks a received packet against one. A check
 * builds the whole expected packet from the secret and compares the two, so the received bytes are
 * never parsed. Nothing is shared between calls.
 */
#include "zuzarader/comms/secret.h"

#include "zuzarader/base/osc_writer.h"

#include <atomic>
#include <new>

namespace zuzarader {
namespace {

/// Clears the secret's bytes on the stack when the comparison is over.
struct WipedPacket {
    AuthPacket bytes;
    // Runs on the early returns too, when the packet may be only partly written.
    ~WipedPacket() { secret_wipe(bytes); }
};

} // namespace

void secret_wipe(std::span<uint8_t> bytes) {
    volatile uint8_t* const data = bytes.data();
    for (size_t i = 0; i < bytes.size(); ++i)
        data[i] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

ClientSecret* zuzarader_comms_secret_new(std::span<const uint8_t, kSecretBytes> bytes) {
    // A span of fixed size can still hold a null pointer, so that is tested before any byte is
    // read.
    if (!bytes.data() || std::ranges::all_of(bytes, [](uint8_t byte) { return byte == 0; }))
        return nullptr;
    auto* secret = new (std::nothrow) ClientSecret;
    if (secret)
        std::ranges::copy(bytes, secret->mBytes.begin());
    return secret;
}

ClientSecret* zuzarader_comms_secret_copy(const ClientSecret* secret) {
    return secret ? new (std::nothrow) ClientSecret(*secret) : nullptr;
}

void zuzarader_comms_secret_free(ClientSecret* secret) { delete secret; }

bool expected_auth_packet(std::span<const uint8_t, kSecretBytes> secret, zelkor::Bytes received) {
    WipedPacket expected;
    // The packet's size is fixed, so none of these fails.
    auto writer = zelkor::osc_message_begin(expected.bytes, "/zuzarader/auth");
    if (!writer)
        return false;
    zelkor::OscWriter packet = *writer;
    // The 15-character address takes 16 bytes with its terminator, the type tag 4, the blob's
    // length 4 and the secret 32: 56 in all.
    if (!osc_push_blob(packet, secret) || osc_message_finish(packet).size() != kAuthPacketBytes)
        return false;

    // Keeps the loop below within `received`.
    if (received.size() != kAuthPacketBytes)
        return false;
    // Volatile, so that the compiler may not stop at the first difference.
    volatile uint8_t difference = 0;
    // XOR leaves a bit set where two bytes differ, and OR keeps it, so zero at the end means that
    // all 56 matched.
    for (size_t i = 0; i < kAuthPacketBytes; ++i)
        difference = difference | (expected.bytes[i] ^ received[i]);
    return difference == 0;
}

bool zuzarader_comms_check_auth(const ClientSecret* secret, zelkor::Bytes packet) {
    return secret && packet.data() && expected_auth_packet(secret->mBytes, packet);
}

} // namespace zuzarader
