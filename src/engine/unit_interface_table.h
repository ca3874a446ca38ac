// The one face of the engine that unit code sees. A unit family includes this header and the unit kit, nothing else
// of the engine: it reads the records below (the World's public fields, its synth, its own head, buffers, timing) and
// reaches every engine service through the 43 slots of a `UnitInterfaceTable`.
//
// What this header brings in declares records, the table and inline helpers over them, and no engine function: a
// unit cannot call the engine by name. The engine's own declarations lie in headers that the build keeps out of the
// units' reach, and a test fails when the units' library leaves an engine symbol undefined.
//
// A template of the table is static data. Each World holds a copy in its private block, with itself in slot 42, and
// `World::mInterface` points at that copy. Every other slot holds the same in both. Slots 12 to 14, the process heap,
// are filled while the program starts, before any World exists.
//
// All of it is for the engine's thread: the family load functions while the World is built, units while they run.
#pragma once

#include "engine/buffer_shape.h"
#include "engine/errors.h"
#include "engine/fft.h"
#include "engine/graph.h"
#include "engine/osc_arg_reader.h"
#include "engine/reply.h"
#include "engine/unit.h"
#include "zuzarader/taps/taps.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelkor::engine {

struct UnitInterfaceTable;

/// The steps of one cycle in the built-in sine tables, as slot 0 has it.
inline constexpr int kSineSize = 8192;
/// What the cosecant table holds near a zero of the sine.
inline constexpr float kCosecantPole = 1e20f;

/// Fills a buffer for "/b_gen". On an error it leaves the buffer as it was.
using BufGenFunc = Error (*)(World& world, SndBuf& buffer, OscArgReader& arguments);
/// Performs "/cmd".
using PlugInCmdFunc = void (*)(World& world, const void* user, OscArgReader& arguments, const ReplyTarget& reply);
/// Performs "/u_cmd": with the reader after the command's name.
using UnitCmdFunc = void (*)(Unit& unit, OscArgReader& arguments);
/// The same, for a command that answers its sender.
using UnitCmdWithReplyFunc = void (*)(Unit& unit, OscArgReader& arguments, const ReplyTarget& reply);

/// A family's load function, given the World's copy of the table.
using UnitFamily = void (*)(UnitInterfaceTable&);

/// A scope unit's claim on one of the host's scope buffers. Its slot is null when none was granted. The host's
/// interface names the same type.
using ScopeBufferHandle = zuzarader::TapHandle;

// The stages of the staged commands that unit families start (slots 31 to 33). A stage may be null, which counts as
// an answer of true; a stage that answers false ends the command.
using AsyncPlugInStage = bool (*)(World* world, void* commandData);
using AsyncPlugInStageWithReply = bool (*)(World* world, void* commandData, ReplyTarget* reply);
using AsyncUnitStage = bool (*)(Unit* unit, void* commandData, ReplyTarget* reply);
using AsyncCleanup = void (*)(World* world, void* commandData);

/// A message for a thread that is not the engine's. This engine has no such thread.
struct WorldMessage {
    void (*perform)(World& world, void* data) = nullptr;
    void* data = nullptr;
};

struct UnitInterfaceTable {
    int64_t sineSize;           ///< 0: 8192, the steps of one cycle in the sine tables.
    const float* sineWavetable; ///< 1: the sine as `sineSize` interpolation pairs (2a - b, b - a).
    const float* sine;          ///< 2: sin(2 pi i / `sineSize`), `sineSize` + 1 floats.
    const float* cosecant;      ///< 3: 1 / sine, 1e20 within eight steps of a zero.
    [[gnu::format(printf, 2, 3)]] void (*print)(World&, const char* format, ...); ///< 4: a line to the log.
    uint32_t (*randomSeed)(World&);                                               ///< 5

    // 6 to 10: what a family registers. They find the World in slot 42, and answer whether the entry was taken.
    bool (*defineUnit)(UnitInterfaceTable&, std::string_view name, size_t size, UnitFunc ctor, UnitFunc dtor,
                       Buffers buffers, Writes writes, Folding folding, const SideBySide& sideBySide);
    bool (*definePlugInCmd)(UnitInterfaceTable&, std::string_view name, PlugInCmdFunc, const void* user);
    bool (*defineUnitCmd)(UnitInterfaceTable&, std::string_view unitName, std::string_view name, UnitCmdFunc);
    bool (*defineUnitCmdWithReply)(UnitInterfaceTable&, std::string_view unitName, std::string_view name,
                                   UnitCmdWithReplyFunc);
    bool (*defineBufGen)(UnitInterfaceTable&, std::string_view name, BufGenFunc);
    UnitCalcFunc clearUnitOutputs; ///< 11: writes zeros; a silent unit's calc function.

    // 12 to 14: the process heap. Not for the audio thread.
    void* (*heapAlloc)(size_t size);
    void* (*heapRealloc)(void* block, size_t size);
    void (*heapFree)(void* block);

    // 15 to 17: the real-time pool, the only memory a unit takes while the engine runs. Null when it is exhausted.
    void* (*rtAlloc)(World&, size_t size);
    void* (*rtRealloc)(World&, void* block, size_t size);
    void (*rtFree)(World&, void* block);

    void (*nodeRun)(Node&, bool run);                           ///< 18: pauses or resumes, and says so.
    void (*nodeEnd)(Node&);                                     ///< 19: the node goes when its group next runs.
    void (*sendTrigger)(Node&, int32_t triggerID, float value); ///< 20: "/tr" after the block.
    void (*sendNodeReply)(Node&, int32_t replyID, std::string_view name, std::span<const float> values); ///< 21
    bool (*postFromRealTime)(World&, const WorldMessage&); ///< 22: always false; there is no other thread.
    bool (*postToRealTime)(World&, const WorldMessage&);   ///< 23: the same.
    int32_t (*soundFileFormat)(void* info, const char* header, const char* sampleFormat); ///< 24: reads no files.
    Node* (*getNode)(World&, int32_t id);      ///< 25: -1 names the node made last.
    Graph* (*getGraph)(World&, int32_t id);    ///< 26: null for a group.
    void (*lockNonRealTime)(World&);           ///< 27
    void (*unlockNonRealTime)(World&);         ///< 28
    void (*groupFreeAll)(Group&);              ///< 29: must not be the group that is running.
    void (*doneAction)(int32_t action, Unit&); ///< 30
    // 31 to 33: staged commands, whose stages all run before the call returns. After stage 4 "/done" names the
    // command, unless its name is null or no one is to be answered. The completion message is copied, and performed
    // after stage 3. They answer 19 without pool memory for the command. The unit's synth is kept alive throughout;
    // if it has left the tree by stage 3, that stage gets a null unit, and neither the completion message nor "/done"
    // follows. For a synth that is no longer in the tree, as in a unit's destructor, slot 33 answers 1 and runs
    // nothing.
    int32_t (*doAsyncPlugInCmd)(World*, ReplyTarget*, const char* commandName, void* commandData,
                                AsyncPlugInStage stage2, AsyncPlugInStage stage3, AsyncPlugInStage stage4,
                                AsyncCleanup cleanup, int32_t completionSize, void* completionData);
    int32_t (*doAsyncPlugInCmdWithReply)(World*, ReplyTarget*, const char* commandName, void* commandData,
                                         AsyncPlugInStageWithReply stage2, AsyncPlugInStageWithReply stage3,
                                         AsyncPlugInStageWithReply stage4, AsyncCleanup cleanup, int32_t completionSize,
                                         void* completionData);
    int32_t (*doAsyncUnitCommand)(Unit*, ReplyTarget*, const char* commandName, void* commandData,
                                  AsyncUnitStage stage2, AsyncUnitStage stage3, AsyncUnitStage stage4,
                                  AsyncCleanup cleanup, int32_t completionSize, void* completionData);
    bool (*bufAlloc)(World&, SndBuf&, int32_t channels, int32_t frames, double sampleRate); ///< 34: host memory.

    // 35 to 38: transforms for the spectral units; see "engine/fft.h". A plan is null without memory, when the full
    // size is not a power of two from 8 to 32768, or when the window size is not from 1 to the full size.
    FftPlan* (*fftCreate)(const FftAllocator&, uint32_t fullSize, uint32_t windowSize, FftWindow window);
    void (*fftForward)(FftPlan&, const float* samples, float* spectrum);
    void (*fftInverse)(FftPlan&, const float* spectrum, float* samples);
    void (*fftDestroy)(FftPlan*, const FftAllocator&);

    // 39 to 41: scope buffers that the host shows.
    bool (*getScopeBuffer)(World&, int32_t index, int32_t channels, ScopeBufferHandle&);
    /// Hands the host one block of each channel; nothing without a granted buffer.
    void (*pushScopeBuffer)(World&, ScopeBufferHandle&, std::span<const float* const> channels, uint32_t frames);
    void (*releaseScopeBuffer)(World&, ScopeBufferHandle&);

    World* world; ///< 42: the World in its copy; null in the template.
};

static_assert(sizeof(UnitInterfaceTable) == 43 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, print) == 4 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, heapAlloc) == 12 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, rtAlloc) == 15 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, soundFileFormat) == 24 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, doneAction) == 30 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, fftCreate) == 35 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, releaseScopeBuffer) == 41 * sizeof(void*));
static_assert(offsetof(UnitInterfaceTable, world) == 42 * sizeof(void*));

/// The template, from which each World copies its own. Units may read its slots as they would the World's copy.
extern UnitInterfaceTable gUnitInterfaceTable;

} // namespace zelkor::engine
