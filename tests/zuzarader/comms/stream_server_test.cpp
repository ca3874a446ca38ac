// What a client cannot see or provoke; the rest is in tests/server/transports_test.py.
#include "platform/stream_socket.h"
#include "support/temporary_folder.h"
#include "zuzarader/comms/stream_server.h"
#include "zuzarader/runtime_support.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <filesystem>

namespace zuzarader::test {
namespace {

const std::string kSecretText = "0123456789abcdef0123456789ABCDEF";
// The proof is 56 bytes: the address with its NUL takes 16, the type tags 4, the length 4 and the
// secret 32. The `s` suffix keeps the inner NULs. The secret is added as a separate string because
// its leading digits would otherwise be read as part of the `\x20` escape.
const std::string kProof = "/zuzarader/auth\0,b\0\0\0\0\0\x20"s + kSecretText;
const OwnedClientSecret kOwnedSecret(zuzarader_comms_secret_new(asBytes(kSecretText).first<kSecretBytes>()));
const ClientSecret* const kSecret = kOwnedSecret.get();

TEST(ClientSecret, AdmitsOnlyTheExactPacket) {
    EXPECT_TRUE(zuzarader_comms_check_auth(kSecret, asBytes(kProof)));
    EXPECT_FALSE(zuzarader_comms_check_auth(nullptr, asBytes(kProof)));
    // One byte short of the 56, then one byte too many: a matching prefix is not enough.
    EXPECT_FALSE(zuzarader_comms_check_auth(kSecret, asBytes(kProof).first(55)));
    EXPECT_FALSE(zuzarader_comms_check_auth(kSecret, asBytes(kProof + '\0')));
    for (size_t i = 0; i < kProof.size(); ++i) {
        std::string altered = kProof;
        // Flips one bit at each position in turn, padding and length included, so a byte that the
        // check ignored would show up here with its index.
        altered[i] ^= 0x40;
        EXPECT_FALSE(zuzarader_comms_check_auth(kSecret, asBytes(altered))) << i;
    }

    std::array<uint8_t, kSecretBytes> bytes{};
    EXPECT_FALSE(OwnedClientSecret(zuzarader_comms_secret_new(bytes)));
    bytes.back() = 1;
    EXPECT_TRUE(OwnedClientSecret(zuzarader_comms_secret_new(bytes)));
}

TEST(ClientSecret, CopiesProveTheSameAndClearThemselves) {
    const OwnedClientSecret copy(zuzarader_comms_secret_copy(kSecret));
    ASSERT_TRUE(copy);
    EXPECT_NE(copy.get(), kSecret);
    EXPECT_TRUE(zuzarader_comms_check_auth(copy.get(), asBytes(kProof)));
    EXPECT_EQ(zuzarader_comms_secret_copy(nullptr), nullptr);
    zuzarader_comms_secret_free(nullptr);

    // What `zuzarader_comms_secret_free` does before it gives the memory back.
    alignas(ClientSecret) uint8_t room[sizeof(ClientSecret)];
    // Built in a plain array so that the bytes can still be read once the destructor has run. The
    // search first shows that the secret lies inside the object itself; without it, finding only
    // zeros afterwards would prove little.
    auto* placed = new (room) ClientSecret(*kSecret);
    ASSERT_TRUE(std::search(std::begin(room), std::end(room), kSecretText.begin(), kSecretText.end()) !=
                std::end(room));
    placed->~ClientSecret();
    EXPECT_TRUE(std::ranges::all_of(room, [](uint8_t byte) { return byte == 0; }));
}

// A blocking client for either transport. The type of the address picks the family through the
// overloads of familyOf(), and its size gives connect() the matching length. The tests make a
// client depart by destroying it.
class Client {
public:
    explicit Client(const auto& address) : mSocket(Descriptor(socket(familyOf(address), SOCK_STREAM, 0))) {
        EXPECT_EQ(connect(mSocket.descriptor().number(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    }

    void write(std::string_view bytes) { mSocket.send({}, asBytes(bytes), {}); }

    /// Fewer when the server has closed.
    std::string read(size_t size) {
        std::string bytes(size, '\0');
        // MSG_WAITALL makes recv() wait for the full size unless the stream ends or fails. The -1
        // of a failure is raised to 0, so the caller gets an empty string, just as for a close
        // with nothing left to read.
        bytes.resize(std::max<ssize_t>(recv(mSocket.descriptor().number(), bytes.data(), size, MSG_WAITALL), 0));
        return bytes;
    }

private:
    static int familyOf(const sockaddr_in&) { return AF_INET; }
    static int familyOf(const sockaddr_un&) { return AF_UNIX; }

    StreamSocket mSocket;
};

size_t openDescriptors() {
    const std::filesystem::directory_iterator listing("/proc/self/fd");
    return static_cast<size_t>(std::distance(begin(listing), end(listing))) - 1; // less the listing's own
}

/// The parameter is true for TCP.
class Stream : public testing::TestWithParam<bool> {
protected:
    Stream() {
        const StreamCallbacks callbacks{[this](uint32_t id, Bytes packet) {
                                            // The count is taken before the event is added, so a
                                            // test that has seen the event also finds its count in
                                            // place. The wait comes last: a busy host has already
                                            // recorded the packet it is stuck on.
                                            if (mCountDescriptors)
                                                mDescriptorsWhenHeard = openDescriptors();
                                            mEvents.add(std::to_string(id) + ":" + std::string(asText(packet)));
                                            mHostIsBusy.wait(true);
                                        },
                                        [this](uint32_t id) { mEvents.add(std::to_string(id) + " closed"); }};
        // Port 0 lets the system choose a free port, which dial() then asks the server for.
        mServer = GetParam() ? zuzarader_comms_start_tcp(nullptr, callbacks, kSecret, 0, "")
                             : zuzarader_comms_start_unix(nullptr, callbacks, kSecret, mFolder.path("s"));
    }

    Client dial() {
        if (GetParam())
            return Client(
                sockaddr_in{AF_INET, htons(zuzarader_comms_bound_port(*mServer)), {htonl(INADDR_LOOPBACK)}, {}});
        sockaddr_un address{AF_UNIX, {}};
        // Copies at most one byte less than the array holds, so the zeroed last byte still ends
        // the path.
        mFolder.path("s").copy(address.sun_path, sizeof address.sun_path - 1);
        return Client(address);
    }

    // Returns only after the client's first packet has been heard, so the caller can rely on its
    // being admitted. Events from before must have been taken already, because the next one has to
    // be this hello.
    Client admit() {
        Client client = dial();
        client.write(sized(kProof) + sized("hello"));
        EXPECT_THAT(mEvents.take(1), ElementsAre(testing::EndsWith(":hello")));
        return client;
    }

    Events& mLog = captureLog();
    Events mEvents;
    std::atomic<bool> mHostIsBusy = false; ///< Holds up the delivery of packets.
    std::atomic<bool> mCountDescriptors = false;
    std::atomic<size_t> mDescriptorsWhenHeard = 0; ///< The process's, as the latest packet was delivered.
    zelkor::TemporaryFolder mFolder;
    // Declared last so that it is destroyed first, while the events, flags and folder used by its
    // callbacks and its socket still exist.
    StreamServerHandle mServer;
};

TEST_P(Stream, FramesOfAnyLengthArriveWholeHoweverTheyAreCut) {
    Client client = admit();
    std::string stream;
    std::vector<std::string> expected;
    for (const size_t size : {1, 2, 3, 8187, 8192, 5, 262144, 7, 100000, 4}) {
        std::string packet(size, '\0');
        // The pattern starts from the packet's own size, so packets do not all begin alike and
        // bytes that slip from one into another are noticed.
        std::ranges::generate(packet, [n = size]() mutable { return static_cast<char>(n++ % 253); });
        stream += sized(packet);
        expected.push_back("1:" + packet);
    }
    // The pieces run 1, 7, 49, 343, 2401, 6834 and so on. As 9973 is prime and no multiple of it
    // can arise from powers of 7, a piece is never 0 and the loop always moves on.
    for (size_t at = 0, piece = 1; at < stream.size(); at += piece, piece = piece * 7 % 9973)
        client.write(std::string_view(stream).substr(at, piece));
    EXPECT_TRUE(mEvents.take(expected.size()) == expected);
}

TEST_P(Stream, OnlyAnAdmittedClientsDepartureIsReported) {
    Client stranger = dial();
    // As long as the real proof but wrong in content, with a second frame behind it that must not
    // reach the host.
    stranger.write(sized(std::string(56, 'x')) + sized("smuggled"));
    EXPECT_EQ(stranger.read(1), "");
    EXPECT_EQ(mLog.take(1).size(), 1u);
    EXPECT_EQ(zuzarader_comms_refused_count(*mServer), 1u);

    // The returned client is a temporary, so it departs at the end of this statement. Its number
    // is 2 because the refused stranger has used up 1.
    admit();
    EXPECT_THAT(mEvents.take(1), ElementsAre("2 closed"));
    EXPECT_FALSE(zuzarader_comms_send(mServer.get(), 2, asBytes("late")));

    Client last = admit();
    // Stopping the server closes the client's connection, but that is neither reported as a
    // departure nor logged.
    mServer.reset();
    EXPECT_EQ(last.read(1), "");
    EXPECT_THAT(mEvents.take(), IsEmpty());
    EXPECT_THAT(mLog.take(), IsEmpty());
}

TEST_P(Stream, RepliesOfSeveralThreadsDoNotMix) {
    constexpr size_t kSize = 300'000;
    Client client = admit();
    std::vector<std::jthread> senders;
    for (const char letter : {'a', 'b', 'c'})
        senders.emplace_back([=, this] {
            for (int i = 0; i < 10; ++i)
                EXPECT_TRUE(zuzarader_comms_send(mServer.get(), 1, asBytes(std::string(kSize, letter))));
        });
    for (int i = 0; i < 30; ++i) {
        // Each frame is four bytes of length and then the packet, so index 4 holds the first
        // letter. The whole frame must repeat that letter; a piece of another thread's reply would
        // break the match.
        const std::string frame = client.read(4 + kSize);
        ASSERT_TRUE(frame == sized(std::string(kSize, frame.at(4))));
    }
}

TEST_P(Stream, AClientThatReadsTooSlowlyIsDropped) {
    Client client = admit();
    // No single write waits long, but the whole reply would take ten seconds or more.
    std::jthread reader([&] {
        // 64 MiB in pieces of 64 KiB makes 1024 reads with 10 ms after each, or 10.24 s. The loop
        // ends by itself once the server drops the connection and a read comes back empty.
        while (!client.read(1 << 16).empty())
            std::this_thread::sleep_for(10ms);
    });
    EXPECT_FALSE(zuzarader_comms_send(mServer.get(), 1, std::vector<uint8_t>(64 << 20)));
    EXPECT_FALSE(zuzarader_comms_send(mServer.get(), 1, asBytes("more")));
    // The departure is reported to the host even though the server was the one to end the
    // connection.
    EXPECT_THAT(mEvents.take(1), ElementsAre("1 closed"));
    EXPECT_THAT(mLog.take(),
                ElementsAre(GetParam() ? "[osc] stream conn 1 dropped — reply write failed: Connection timed out"
                                       : "[osc] pipe conn 1 dropped — reply write failed or timed out"));
}

/// Packets of lengths that no two neighbours share, each filled from its own number.
std::vector<std::string> numberedPackets(size_t count, size_t longest) {
    std::vector<std::string> packets;
    for (size_t i = 0; i < count; ++i) {
        // The remainder is taken before 1 is added, so lengths run from 1 to `longest` and no
        // packet is empty. With 70,000, packet 0 has 1 byte, packet 1 has 7920 and packet 9 has
        // 71271 - 70000 + 1 = 1272.
        std::string packet(1 + i * 7919 % longest, '\0');
        std::ranges::generate(packet, [n = i]() mutable { return static_cast<char>(n++ % 251); });
        packets.push_back(std::move(packet));
    }
    return packets;
}

// The result only points into `packets`, which must outlive it. A temporary argument lasts until
// the end of the calling statement, which is enough for a send in that same statement.
std::vector<Bytes> bytesOf(const std::vector<std::string>& packets) {
    std::vector<Bytes> bytes;
    for (const std::string& packet : packets)
        bytes.push_back(asBytes(packet));
    return bytes;
}

TEST_P(Stream, FramesSentTogetherArriveWholeInOrderAndEachHasItsOwnTwoSeconds) {
    Client client = admit();
    // More frames than one write takes, then four that a slow reader takes 0.6 s each to read: 2.4 s in all.
    std::vector<std::string> packets = numberedPackets(300, 70'000);
    for (const char letter : {'a', 'b', 'c', 'd'})
        packets.push_back(std::string(4 << 20, letter));
    std::jthread reader([&] {
        for (size_t i = 0; i < packets.size(); ++i) {
            std::string frame;
            while (frame.size() < 4 + packets[i].size()) {
                // Never asks for more than the rest of the current frame, so the bytes of the next
                // one stay in the socket for the next turn.
                const std::string piece = client.read(std::min<size_t>(1 << 16, 4 + packets[i].size() - frame.size()));
                ASSERT_FALSE(piece.empty()) << i;
                frame += piece;
                // Only the four large packets, from index 300 on, are read slowly. Each takes
                // about 64 pieces with 10 ms after each: under two seconds apiece, but over two
                // seconds together.
                if (i >= 300)
                    std::this_thread::sleep_for(10ms);
            }
            ASSERT_TRUE(frame == sized(packets[i])) << i;
        }
    });
    EXPECT_EQ(zuzarader_comms_send_all(mServer.get(), 1, bytesOf(packets)), packets.size());
    reader.join();
    EXPECT_THAT(mLog.take(), IsEmpty());
}

TEST_P(Stream, FramesSentTogetherStopAtTheFirstThatTimesOut) {
    Client client = admit();
    std::jthread reader([&] {
        while (!client.read(1 << 16).empty())
            std::this_thread::sleep_for(10ms);
    });
    const std::vector<std::string> packets = {"first", std::string(64 << 20, 'x'), "after"};
    // The result counts the frames sent whole before the failure: "first" is the 1, the 64 MiB
    // frame times out, and "after" is not counted.
    EXPECT_EQ(zuzarader_comms_send_all(mServer.get(), 1, bytesOf(packets)), 1u);
    EXPECT_EQ(zuzarader_comms_send_all(mServer.get(), 1, bytesOf({"more"})), 0u);
    EXPECT_THAT(mEvents.take(1), ElementsAre("1 closed"));
    EXPECT_EQ(mLog.take().size(), 1u);
}

TEST_P(Stream, ANewcomerIsHeardOnlyAfterAllOfTheClientBeforeAndItsDescriptorIsGone) {
    const size_t idle = openDescriptors();
    // From here the delivery of "a" blocks in the callback, so "b", the departure and everything
    // from the second client have to queue behind it.
    mHostIsBusy = true;
    {
        Client first = dial();
        first.write(sized(kProof) + sized("a") + sized("b"));
        EXPECT_THAT(mEvents.take(1), ElementsAre("1:a"));
    }
    // A failing send shows that the server has noticed the departure, although the host has not
    // yet been told of it.
    EXPECT_TRUE(eventually([&] { return !zuzarader_comms_send(mServer.get(), 1, asBytes("reply")); }));

    // Once it can be sent to, it has been admitted.
    Client second = dial();
    second.write(sized(kProof) + sized("c"));
    EXPECT_TRUE(eventually([&] { return zuzarader_comms_send(mServer.get(), 2, asBytes("reply")); }));

    // Set before the host is let go, so that the deliveries of "b" and "c" both count. The later
    // one overwrites the earlier, which leaves the number seen as "c" arrived. Clearing the busy
    // flag alone would not wake the callback; it needs the notify as well.
    mCountDescriptors = true;
    mHostIsBusy = false;
    mHostIsBusy.notify_all();
    EXPECT_THAT(mEvents.take(3), ElementsAre("1:b", "1 closed", "2:c"));
    // The second client's two ends, and nothing left of the first.
    EXPECT_EQ(mDescriptorsWhenHeard, idle + 2);
}

INSTANTIATE_TEST_SUITE_P(Both, Stream, testing::Bool(), [](const auto& info) { return info.param ? "Tcp" : "Local"; });

TEST(StreamStart, RefusesWhatItCannotServe) {
    // Only the two missing secrets leave a line in the log. Port 70000, above the 65535 that 16
    // bits can hold, is refused without one, and the address that is not valid UTF-8 does not stop
    // the last server from starting.
    Events& log = captureLog();
    EXPECT_FALSE(zuzarader_comms_start_tcp(nullptr, {}, kSecret, 70000, ""));
    EXPECT_FALSE(zuzarader_comms_start_pipe(nullptr, {}, kSecret, ""));
    EXPECT_FALSE(zuzarader_comms_start_tcp(nullptr, {}, nullptr, 0, ""));
    EXPECT_FALSE(zuzarader_comms_start_pipe(nullptr, {}, nullptr, "name"));
    EXPECT_TRUE(zuzarader_comms_start_tcp(nullptr, {}, kSecret, 0, "\xff"));
    EXPECT_THAT(log.take(), ElementsAre("[osc] TCP not started: no secret", "[osc] named pipe not started: no secret"));
}

} // namespace
} // namespace zuzarader::test
