#include "zuzarader/audio_decode/decoders.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <cstring>

namespace zuzarader {
namespace {

constexpr size_t kBytesPerFeed = 64 * 1024;
constexpr int kHeaderPackets = 3;

/// What libogg and libvorbis hold while the headers are read, freed whichever way the reading ends.
struct HeaderReading {
    HeaderReading() {
        ogg_sync_init(&sync);
        vorbis_info_init(&info);
        vorbis_comment_init(&comment);
    }
    ~HeaderReading() {
        vorbis_comment_clear(&comment);
        vorbis_info_clear(&info);
        if (hasStream)
            ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    HeaderReading(const HeaderReading&) = delete;
    HeaderReading& operator=(const HeaderReading&) = delete;

    /// Takes the header packets of the first stream that the page carries. False: a packet is not what it should be.
    bool take(ogg_page& page) {
        if (!hasStream)
            hasStream = ogg_stream_init(&stream, ogg_page_serialno(&page)) == 0;
        if (!hasStream || ogg_stream_pagein(&stream, &page) != 0)
            return hasStream;
        ogg_packet packet;
        for (int got; headers < kHeaderPackets && (got = ogg_stream_packetout(&stream, &packet)) != 0; ++headers)
            if (got < 0 || vorbis_synthesis_headerin(&info, &comment, &packet) != 0)
                return false;
        return true;
    }

    ogg_sync_state sync;
    ogg_stream_state stream{};
    bool hasStream = false;
    vorbis_info info;
    vorbis_comment comment;
    int headers = 0;
};

} // namespace

// libsndfile keeps what it allocated for a Vorbis stream whose headers it refuses, a few kilobytes each time. So they
// are read here first, by libvorbis itself, and a file is handed over only when all three are whole.
bool vorbis_headers_are_whole(zelkor::Bytes file) {
    HeaderReading reading;
    size_t fed = 0;
    while (reading.headers < kHeaderPackets) {
        ogg_page page;
        const int got = ogg_sync_pageout(&reading.sync, &page);
        if (got > 0 && !reading.take(page))
            return false;
        if (got != 0)
            continue;
        if (fed == file.size())
            return false;
        const size_t bytes = std::min(kBytesPerFeed, file.size() - fed);
        char* room = ogg_sync_buffer(&reading.sync, static_cast<long>(bytes));
        if (!room)
            return false;
        std::memcpy(room, file.data() + fed, bytes);
        ogg_sync_wrote(&reading.sync, static_cast<long>(bytes));
        fed += bytes;
    }
    return true;
}

} // namespace zuzarader
