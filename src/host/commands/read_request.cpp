/*
 * Serves the verbs that read a sample file into a buffer. The whole file is decoded, and the
 * wanted frames and channels are copied into a range of the assets lane. From there
 * `commitAsBuffer` makes the range itself the buffer, while `copyIntoBuffer` has the engine read
 * it into a buffer that exists. Failures up to that point are reported by `runReadRequest`, later
 * ones by the callback in `beginStep`.
 */
#include "engine/engine_core.h"
#include "host/commands/sample_files.h"
#include "host/files/audio_file_reader.h"
#include "host/files/lane_allocator.h"
#include "zuzarader/base/osc_writer.h"
#include "zuzarader/base/text.h"

#include <utility>

namespace zelkor {
namespace {

/// Frames of silence around a buffer that lives in the lane, for the units that interpolate past its ends.
constexpr uint64_t kGuardFramesBefore = 3;
constexpr uint64_t kGuardFramesAfter = 1;

/// The frames and channels of a file that a request asks for.
struct DecodedBlock {
    AudioFileInfo file;
    std::vector<float> samples; ///< Of the whole file.
    uint64_t firstFrame = 0;
    uint32_t frames = 0;
    // A view of the request's own list, so the request must outlive the block.
    std::span<const int32_t> selection; ///< Empty: every channel.

    uint32_t channels() const { return selection.empty() ? file.channels : static_cast<uint32_t>(selection.size()); }
    uint64_t frameBytes() const { return channels() * sizeof(float); }

    // `out` needs room for `frames * frameBytes()` bytes. Without a selection the samples are
    // already interleaved as wanted and go in one copy; a selection of 1, 0 on a stereo file swaps
    // its sides.
    void copyTo(uint8_t* out) const {
        const float* frame = samples.data() + firstFrame * file.channels;
        if (selection.empty()) {
            std::copy_n(reinterpret_cast<const uint8_t*>(frame), frames * frameBytes(), out);
            return;
        }
        for (uint32_t i = 0; i < frames; ++i, frame += file.channels)
            for (int32_t channel : selection)
                storeLittle(std::exchange(out, out + sizeof(float)), frame[channel]);
    }
};

bool decodeForBuffer(const FileRequest& request, DecodedBlock& block, std::string& error) {
    const char* path = request.path.c_str();
    if (const auto status = AudioFile_Decode(request.path, block.file, block.samples); status != AudioFileStatus::ok) {
        error = formatText("File '%s' could not be opened: %d", path, static_cast<int>(status));
        return false;
    }
    for (int32_t channel : request.channels) {
        if (channel < 0 || static_cast<uint32_t>(channel) >= block.file.channels) {
            error = formatText("Channel %d is out of range: '%s' has %u channels", channel, path, block.file.channels);
            return false;
        }
    }

    block.selection = request.channels;
    // A negative start counts as 0, and one past the end becomes the end, so the subtraction below
    // cannot go negative. In a file of 1000 frames, start 900 with 300 wanted gives 100.
    block.firstFrame = std::min<uint64_t>(block.file.frames, std::max(request.startFrame, 0));
    block.frames = static_cast<uint32_t>(block.file.frames - block.firstFrame);
    // Zero or a negative number, such as the default of -1, means all frames up to the end.
    if (request.numFrames > 0)
        block.frames = std::min<uint32_t>(block.frames, request.numFrames);
    // Only a new buffer needs frames; a read into an existing one goes on with none.
    if (block.frames == 0 && request.kind == FileRequestKind::allocRead) {
        error = formatText("File '%s' has no frames in the requested range", path);
        return false;
    }
    return true;
}

// `bufnum` must be set, which `parseFileRequest` ensures for the buffer verbs. The callback copies
// the requester, as the answer may come after the request is gone.
void beginStep(FileServices& services, const Requester& requester, InFlightKind kind, HeldRange range, Bytes command) {
    const auto onAnswer = [&responder = services.responder, requester](StepAnswer answer) {
        if (answer.outcome == StepAnswer::done)
            responder.finishWithDone(requester);
        else
            responder.sendFail(requester, answer.text.empty() ? "the engine refused the sample" : answer.failure());
    };
    services.steps.begin({kind, requester.source, *requester.bufnum, std::move(range), onAnswer}, command);
}

bool commitAsBuffer(FileServices& services, const Requester& requester, const DecodedBlock& block, std::string& error) {
    // 100 stereo frames have 8 bytes each, so 24 + 800 + 8 = 832 bytes are reserved.
    const uint64_t lead = kGuardFramesBefore * block.frameBytes();
    const uint64_t size = block.frames * block.frameBytes();
    HeldRange range = reserveAsset(services.assets, lead + size + kGuardFramesAfter * block.frameBytes(), error);
    if (!range)
        return false;
    // A reused range may hold old samples, so the guard frames are cleared explicitly.
    std::ranges::fill(range->bytes.first(lead), 0);
    block.copyTo(&range->bytes[lead]);
    std::ranges::fill(range->bytes.subspan(lead + size), 0);

    // Frees whatever the number held before the commit reuses it, as the engine takes commands in
    // order. The silent source keeps the reply from the client. It comes after the reservation, so
    // a full lane leaves the old buffer as it was.
    boundaryPush(services.boundary, buildOscMessage("/b_free", *requester.bufnum), kSilentSource);
    // The engine is told where the first real frame starts and a size without the guards. The step
    // keeps the whole range, guards included.
    const auto command =
        buildOscMessage(engine_verb::kCommit, *requester.bufnum, static_cast<int32_t>(engine::AssetKind::frames),
                        static_cast<uint32_t>(range->offset + lead), static_cast<uint32_t>(size), block.channels(),
                        block.frames, static_cast<float>(block.file.sampleRate));
    beginStep(services, requester, InFlightKind::bufferCommit, std::move(range), command);
    return true;
}

bool copyIntoBuffer(FileServices& services, const FileRequest& request, const DecodedBlock& block, std::string& error) {
    // The range is only a stopover and needs no guard frames; `EngineSteps` gives it back once the
    // read is answered. The minimum keeps a read of no frames from asking for 0 bytes.
    const uint64_t size = std::max<uint64_t>(block.frames * block.frameBytes(), kLaneAlignment);
    HeldRange range = reserveAsset(services.assets, size, error);
    if (!range)
        return false;
    block.copyTo(range->bytes.data());

    const auto command =
        buildOscMessage(engine_verb::kRead, *request.requester.bufnum, request.bufStartFrame, range->offset,
                        block.frames, block.channels(), static_cast<float>(block.file.sampleRate));
    beginStep(services, request.requester, InFlightKind::bufferRead, std::move(range), command);
    return true;
}

} // namespace

void runReadRequest(FileServices& services, const FileRequest& request) {
    const Requester& requester = request.requester;
    if (request.leaveOpen != 0)
        return services.responder.sendFail(requester,
                                           std::string(requester.name) +
                                               " leaveOpen is not available: this engine does not stream from disk");

    DecodedBlock block;
    std::string error;
    const bool allocates = request.kind == FileRequestKind::allocRead;
    // Whichever stage fails first has set `error`. Once a step has begun it answers the client
    // itself, even when the boundary refuses the command, so nothing more is sent here.
    const bool begun =
        decodeForBuffer(request, block, error) && (allocates ? commitAsBuffer(services, requester, block, error)
                                                             : copyIntoBuffer(services, request, block, error));
    if (!begun)
        services.responder.sendFail(requester, error);
}

} // namespace zelkor
