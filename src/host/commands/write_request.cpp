/*
 * Carries out "/b_write" as a chain of steps, so that no thread waits while the engine works.
 * `queryShape` refuses what cannot succeed and asks for the buffer's shape, `publishFrames`
 * reserves room and has the engine copy the frames there, and `leaveThePump` queues
 * `writeReturnedFrames` on the file worker. Each path ends in one answer, "/done" or "/fail". The
 * reserved range travels along with the steps, which keeps its bytes held until the file is
 * written.
 */
#include "host/commands/sample_files.h"
#include "host/files/audio_file_writer.h"
#include "zuzarader/base/osc_writer.h"
#include "zuzarader/base/saturate.h"
#include "zuzarader/base/text.h"

#include <utility>

namespace zelkor {
namespace {

/// One "/b_write" on its way. Each step hands a copy of it to the next.
class BufferWrite {
public:
    // The request is copied because the steps run after the caller's request may have gone.
    BufferWrite(FileServices& services, const FileRequest& request) : mServices(&services), mRequest(request) {}

    void queryShape() const {
        if (mRequest.leaveOpen != 0)
            return fail("/b_write leaveOpen is not available: this engine does not stream to disk");
        if (!AudioFileWriter_Supports(container(), sampleFormat()))
            return fail("Cannot write '" + mRequest.path + "' as " + mRequest.headerFormat + " " +
                        mRequest.sampleFormat);
        if (!mServices->returns.exists())
            return fail("the engine has no returns lane to publish into");
        beginStep(InFlightKind::bufferQuery, nullptr, buildOscMessage(engine_verb::kQuery, bufnum()),
                  &BufferWrite::publishFrames);
    }

private:
    /// Even when no frames are wanted: only this command fails for a buffer that does not exist.
    void publishFrames(StepAnswer queried) const {
        // Neither a start past the end nor a negative one can make the count negative. For a
        // buffer of 1000 frames, start 200 with numFrames -1 gives 800 frames, and start 1200
        // gives 0.
        const int32_t start = std::max(mRequest.bufStartFrame, 0);
        const int32_t available = std::max(queried.shape.frames, start) - start;
        const int32_t count = mRequest.numFrames < 0 ? available : std::min(mRequest.numFrames, available);
        const uint64_t size = sizeof(float) * std::max(queried.shape.channels, 1) * count;

        HeldRange range = mServices->returns.reserve(size);
        // A missing range is a failure only when bytes were needed; an empty write goes on with
        // offset 0.
        if (!range && size > 0)
            return fail("returns lane full: " + std::to_string(size) + " bytes needed");
        // The command has to be built before the range is moved into the step, as it reads the
        // offset from it.
        const auto command = buildOscMessage(engine_verb::kPublish, bufnum(), start, count, range ? range->offset : 0);
        beginStep(InFlightKind::bufferPublish, std::move(range), command, &BufferWrite::leaveThePump);
    }

    // Hands the disk work to the worker's queue, so whoever delivers the engine's answer does not
    // wait for the file.
    void leaveThePump(StepAnswer published) const {
        mServices->worker.enqueue(
            [write = *this, shape = published.shape, range = std::move(published.range)]() mutable {
                write.writeReturnedFrames(shape, std::move(range));
            });
    }

    void writeReturnedFrames(BufferShape shape, HeldRange range) const {
        const auto channels = static_cast<uint32_t>(std::max(shape.channels, 1));
        const uint64_t count = uint64_t{channels} * std::max(shape.frames, 0);
        const Bytes returned = range ? range->bytes : Bytes();
        // The shape here is from the publish answer and may differ from the one the range was
        // sized for. Room for 800 stereo frames is 6400 bytes; 800 frames of 4 channels would need
        // 12800 and are refused before the file is opened.
        if (count * sizeof(float) > returned.size())
            return fail("the buffer changed while it was being written");

        AudioWriterStatus status;
        const AudioWriterSpec spec{container(), sampleFormat(), channels, saturate<uint32_t>(shape.sampleRate + 0.5)};
        auto writer = AudioFileWriter_Create(mRequest.path, spec, status);
        const bool opened = writer != nullptr;
        if (opened) {
            AudioFileWriter_Write(*writer, {reinterpret_cast<const float*>(returned.data()), count});
            status = AudioFileWriter_Finish(std::move(writer));
        }
        // Given back before the client is answered, so that its next command can find the room
        // free. `returned` must not be read after this.
        range.reset();

        if (status == AudioWriterStatus::ok)
            return mServices->responder.finishWithDone(mRequest.requester);
        fail(formatText("File '%s' could not be %s: %d", mRequest.path.c_str(), opened ? "written" : "opened",
                        static_cast<int>(status)));
    }

    // The callback owns a copy of this object, since the original is a temporary in
    // `runWriteRequest`. `next` runs only for the outcome `done`; any other outcome ends the chain
    // with "/fail".
    void beginStep(InFlightKind kind, HeldRange range, Bytes command,
                   void (BufferWrite::*next)(StepAnswer) const) const {
        const auto onAnswer = [write = *this, next](StepAnswer answer) {
            if (answer.outcome == StepAnswer::done)
                (write.*next)(std::move(answer));
            else
                write.fail(answer.failure());
        };
        mServices->steps.begin({kind, mRequest.requester.source, bufnum(), std::move(range), onAnswer}, command);
    }

    void fail(const std::string& text) const { mServices->responder.sendFail(mRequest.requester, text); }

    // The request must carry a buffer number, as the optional is dereferenced unchecked.
    int32_t bufnum() const { return *mRequest.requester.bufnum; }
    AudioContainer container() const { return containerNamed(mRequest.headerFormat); }
    AudioSampleFormat sampleFormat() const { return sampleFormatNamed(mRequest.sampleFormat); }

    FileServices* mServices;
    FileRequest mRequest;
};

} // namespace

void runWriteRequest(FileServices& services, const FileRequest& request) {
    BufferWrite(services, request).queryShape();
}

} // namespace zelkor
