// The commands that write and read single floats: the samples of a buffer, and the control buses.
#include "engine/commands/buffer_slot.h"
#include "engine/commands/handlers.h"
#include "engine/commands/run.h"

namespace zelkor::engine {
namespace {

// A view of floats that lets the same functions serve a buffer's samples and the control buses. It
// owns nothing and must not outlive what it looks at. Its methods are const because they change
// the floats and not the view.
class Values {
public:
    explicit Values(const BufferSlot& slot) : mValues(slot.samples()) {}

    /// A control bus is stamped when it is written, so that units take the value as this block's.
    explicit Values(World& world)
        : mValues(world.mControlBus, world.mNumControlBusChannels),
          mStamps(world.mControlBusTouched),
          mStamp(world.mBlockCounter) {}

    size_t size() const { return mValues.size(); }
    // A negative index turns into a huge unsigned number, so one comparison tests both ends.
    bool contains(int64_t index) const { return static_cast<uint64_t>(index) < size(); }
    // Neither this nor fill checks the range: the caller must have put the run through contains,
    // liesWithin or clippedTo first.
    std::span<const float> read(Run run) const { return mValues.subspan(run.first, run.count); }

    void fill(Run run, float value) const {
        std::ranges::fill(mValues.subspan(run.first, run.count), value);
        // A buffer has no stamps. The pointer is null then, and the values are all there is to
        // write.
        if (mStamps)
            std::fill_n(mStamps + run.first, run.count, mStamp);
    }

    // Goes through fill so that a single bus gets its stamp as well.
    void set(int64_t index, float value) const { fill({static_cast<int32_t>(index), 1}, value); }

private:
    std::span<float> mValues;
    uint32_t* mStamps = nullptr;
    uint32_t mStamp = 0;
};

Error setEach(OscArgReader& args, const Values& values) {
    // Asks for the eight bytes of an index and a value, so an index left over at the end is not
    // taken for a pair.
    while (args.hasMore(8)) {
        const int32_t index = args.getInt();
        if (!values.contains(index))
            return Error::indexOutOfRange;
        values.set(index, args.getFloat());
    }
    return Error::none;
}

/// Consumes a run's values, and drops those that have no place.
void setRun(OscArgReader& args, const Values& values, Run run) {
    // The index has 64 bits because first + count can pass the 32-bit limit. Values without a
    // place must be read all the same, or the next run would begin in the middle of this one: a
    // run of 4 at -2 drops two values and writes the other two to 0 and 1.
    for (int64_t index = run.first; index < run.end() && args.hasMore(); ++index) {
        const float value = args.getFloat();
        if (values.contains(index))
            values.set(index, value);
    }
}

Error setClippedRuns(OscArgReader& args, const Values& values) {
    // A count of zero or less takes no values, so the argument after it is read as the next run's
    // first index.
    while (args.hasMore())
        setRun(args, values, Run::read(args));
    return Error::none;
}

Error setWholeRuns(OscArgReader& args, const Values& values) {
    while (args.hasMore()) {
        const Run run = Run::read(args);
        // Checked before the run's first value is read, so a run that sticks out writes nothing at
        // all. An empty run is an error here too.
        if (!run.liesWithin(values.size()))
            return Error::indexOutOfRange;
        setRun(args, values, run);
    }
    return Error::none;
}

Error fillRuns(OscArgReader& args, const Values& values) {
    while (args.hasMore(12)) {
        const Run run = Run::read(args);
        // The value is read even when the clipped run is empty, which keeps the reader at the
        // start of the next triple. With 8 values, a run of 5 at 6 fills the last two.
        values.fill(run.clippedTo(values.size()), args.getFloat());
    }
    return Error::none;
}

Error getEach(Request& request, const Values& values, OscWriter& reply) {
    while (request.args.hasMore(4)) {
        const int32_t index = request.args.getInt();
        // One bad index withholds the whole reply, including the values already added to it.
        if (!values.contains(index))
            return Error::indexOutOfRange;
        reply.add(index, values.read({index, 1}).front());
    }
    return request.answer(reply);
}

Error getRuns(Request& request, const Values& values, OscWriter& reply) {
    int64_t total = 0;
    while (request.args.hasMore()) {
        const Run run = Run::read(request.args);
        if (!run.liesWithin(values.size()))
            return Error::indexOutOfRange;
        // The sum has 64 bits, as a few large runs can add up to more than 32 bits hold.
        total += run.count;
        reply.add(run.first, run.count);
        // Once the reply has overflowed, copying further values is useless, so this run stops. The
        // outer loop goes on, so later runs are still checked and counted, and a bad index among
        // them is what gets reported.
        for (const float value : values.read(run))
            if (reply.add(value).overflowed())
                break;
    }
    if (total > kMaxQueriedValues)
        return Error::failed;
    return request.answer(reply);
}

Error writeBuffer(Request& request, Error (*write)(OscArgReader&, const Values&)) {
    // The view is built for this one call, from the slot that withBuffer hands over.
    return withBuffer(request, [&](Request&, const BufferSlot& slot) { return write(request.args, Values(slot)); });
}

Error readBuffer(Request& request, std::string_view replyAddress, Error (*read)(Request&, const Values&, OscWriter&)) {
    return withBuffer(request, [&](Request&, const BufferSlot& slot) {
        // The reply is a temporary that lives until the end of this expression. That is long
        // enough, since the reading function sends it before it returns.
        return read(request, Values(slot), LargeReply(replyAddress, slot.number).writer());
    });
}

} // namespace

Error Cmd_b_set(Request& request) { return writeBuffer(request, setEach); }
Error Cmd_b_setn(Request& request) { return writeBuffer(request, setClippedRuns); }
Error Cmd_b_fill(Request& request) { return writeBuffer(request, fillRuns); }
// The answer bears the address of the command that writes such values, and has the same form:
// buffer number, index, value.
Error Cmd_b_get(Request& request) { return readBuffer(request, "/b_set", getEach); }
Error Cmd_b_getn(Request& request) { return readBuffer(request, "/b_setn", getRuns); }

Error Cmd_c_set(Request& request) { return setEach(request.args, Values(request.world)); }
// Buses refuse a run that sticks out, whereas "/b_setn" drops the values that have no place.
Error Cmd_c_setn(Request& request) { return setWholeRuns(request.args, Values(request.world)); }
Error Cmd_c_fill(Request& request) { return fillRuns(request.args, Values(request.world)); }
Error Cmd_c_get(Request& request) { return getEach(request, Values(request.world), LargeReply("/c_set").writer()); }
Error Cmd_c_getn(Request& request) { return getRuns(request, Values(request.world), LargeReply("/c_setn").writer()); }

} // namespace zelkor::engine
