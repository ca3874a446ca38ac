// The two shared-memory segments and the packets with which another process asks for them. All of it is a format
// between processes: little-endian unless a field says otherwise.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelkor {

/// Starts the segment that readers watch. The arena follows it.
struct ShmSegmentHeader {
    static constexpr uint32_t kMagic = 0x5c09e00d;

    std::atomic<uint32_t> magic; ///< 0 until the engine has been started in the arena.
    uint32_t headerBytes;
    uint32_t arenaBytes;
    uint8_t reserved[244];
};
static_assert(offsetof(ShmSegmentHeader, headerBytes) == 4 && offsetof(ShmSegmentHeader, arenaBytes) == 8);
static_assert(sizeof(ShmSegmentHeader) == 256);

/// Starts the command peer's segment. Offsets count from here.
struct CommandSegmentHeader {
    static constexpr uint32_t kMagic = 0x5c09c00d;

    std::atomic<uint32_t> magic; ///< Written last.
    uint32_t headerBytes;
    uint32_t planeHeaderBytes;
    uint32_t commandCapacity;
    uint32_t egressCapacity;
    uint32_t assetsOffset;
    uint32_t assetsBytes;
    uint32_t returnsOffset;
    uint32_t returnsBytes;
    uint32_t wakeWordOffset;
    uint8_t reserved[88];
    std::atomic<uint32_t> wakeWord; ///< The peer adds 1, then signals the wake event.
    uint8_t reservedAfterWake[124];
};
static_assert(offsetof(CommandSegmentHeader, planeHeaderBytes) == 8);
static_assert(offsetof(CommandSegmentHeader, commandCapacity) == 12);
static_assert(offsetof(CommandSegmentHeader, assetsOffset) == 20);
static_assert(offsetof(CommandSegmentHeader, returnsOffset) == 28);
static_assert(offsetof(CommandSegmentHeader, wakeWordOffset) == 36);
static_assert(offsetof(CommandSegmentHeader, wakeWord) == 128);
static_assert(sizeof(CommandSegmentHeader) == 256);

/// The words of the peer's two rings. The peer can write every one of them, so the server trusts none.
struct ShmPeerPlaneHeader {
    uint32_t reserved;
    std::atomic<uint32_t> peerGeneration; ///< A new value announces a new peer.
    std::atomic<uint32_t> commandWrite;
    std::atomic<uint32_t> commandRead;
    std::atomic<uint32_t> commandSequence;
    std::atomic<uint32_t> commandLock; ///< Among the peer's own threads.
    std::atomic<uint32_t> egressWrite;
    std::atomic<uint32_t> egressRead;
    std::atomic<uint32_t> egressSequence;
    std::atomic<uint32_t> egressDropped;
    uint32_t commandCapacity;
    uint32_t egressCapacity;
    std::atomic<uint32_t> egressRoomWanted; ///< 1: wake the server after reading replies.
    uint32_t egressTagBytes;
    uint8_t reservedAtEnd[8];
};
static_assert(offsetof(ShmPeerPlaneHeader, peerGeneration) == 4 && offsetof(ShmPeerPlaneHeader, commandWrite) == 8);
static_assert(offsetof(ShmPeerPlaneHeader, commandLock) == 20 && offsetof(ShmPeerPlaneHeader, egressWrite) == 24);
static_assert(offsetof(ShmPeerPlaneHeader, egressDropped) == 36);
static_assert(offsetof(ShmPeerPlaneHeader, commandCapacity) == 40);
static_assert(offsetof(ShmPeerPlaneHeader, egressRoomWanted) == 48);
static_assert(offsetof(ShmPeerPlaneHeader, egressTagBytes) == 52);
static_assert(sizeof(ShmPeerPlaneHeader) == 64);

/// All of the command segment that lies before its two lanes.
struct CommandSegmentFront {
    CommandSegmentHeader header;
    ShmPeerPlaneHeader plane;
    uint8_t commandRing[0x40000];
    uint8_t egressRing[0x20000];
};
static_assert(offsetof(CommandSegmentFront, plane) == 256 && offsetof(CommandSegmentFront, commandRing) == 320);
static_assert(sizeof(CommandSegmentFront) == 0x60140);

enum class AttachRole : uint32_t { reader = 1, commandPeer = 2 };

enum class AttachStatus : uint32_t { granted, noCommandPlane, peerAlreadyAttached, unknownRole };

struct AttachRequest {
    uint8_t proofLength[4]; ///< Big-endian: the size of `proof`.
    uint8_t proof[56];      ///< The packet with which a stream client proves the secret.
    uint8_t role[4];        ///< Big-endian `AttachRole`.
};
static_assert(offsetof(AttachRequest, role) == 60 && sizeof(AttachRequest) == 64);

/// A handle is the place, from 1, of a descriptor among those that come with the reply; 0: none.
struct AttachReply {
    uint32_t magic = 0x43574154;
    uint32_t version = 4;
    uint64_t segmentBytes = 0;
    uint64_t sectionHandle = 0;
    AttachRole role{};
    AttachStatus status = AttachStatus::granted;
    uint64_t wakeHandle = 0;
};
static_assert(offsetof(AttachReply, segmentBytes) == 8 && offsetof(AttachReply, sectionHandle) == 16);
static_assert(offsetof(AttachReply, role) == 24 && offsetof(AttachReply, status) == 28);
static_assert(offsetof(AttachReply, wakeHandle) == 32 && sizeof(AttachReply) == 40);

} // namespace zelkor
