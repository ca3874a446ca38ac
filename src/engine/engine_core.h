// The synthesis engine as its host sees it: a passive instance that lives in the host's memory, is handed packets and
// asked for one block at a time, and answers only through the host's callbacks.
//
// One thread at a time may call. No call waits, and all of a call's work is done when it returns. For each block:
// `EngineCore_Send` for every packet due in it, then one `EngineCore_Process`. Assets are committed between blocks.
#pragma once

#include "zuzarader/base/bytes.h"
#include "zuzarader/taps/taps.h"

#include <memory>
#include <string>

namespace zelkor::engine {

struct EngineCore;
struct UnitInterfaceTable;

/// Registers one family of unit generators.
using UnitFamily = void (*)(UnitInterfaceTable&);

/// What an instance is built for. The areas and regions must outlive it; any of them may be empty.
struct DspConfig {
    double sampleRate = 48000;
    uint32_t blockSize = 128;
    uint32_t numInputs = 0;
    uint32_t numOutputs = 0;
    const void* tempoState = nullptr; ///< The host's `TimelineRecord`, which only units look into.
    MutableBytes nodeTreeRegion{};    ///< Shared memory for the node-tree mirror.
    MutableBytes notifyRegion{};      ///< Shared memory that carries the `/notify` switch to the next instance.
    MutableBytes fastMemory{};        ///< Holds the real-time pool when it is large enough.
    MutableBytes assetsArea{};        ///< Committed frames and definitions. Never freed by the engine.
    MutableBytes returnsArea{};       ///< Where the engine publishes frames for clients.
    std::string_view optionText{};    ///< See "engine/options.h". Read only while the instance is being built.
    std::span<const UnitFamily> unitFamilies{};
    uint32_t reserved = 0; ///< A word of the host's, which the engine keeps and does not read.
};

/// A scope unit's claim on one of the host's scope buffers. Its slot is null when none was granted.
using ScopeBufferHandle = zuzarader::TapHandle;

/// The gauges that the engine reports, ten times in a second of audio.
enum class Gauge : uint32_t { definitions = 8, buffersInUse = 9, bufferBytes = 10 };

/// All that the engine asks of its host: a user word, handed back as the first argument of every call, and fifteen
/// functions, always called from inside one of the host's own calls into the engine. Any of them may be null, and the
/// engine then does without; a null `alloc` makes it take its memory from the process heap. The engine never calls
/// `addSink`, `sinkSend`, `setParams`, `getParam` or `setParam`: they are there for guests that do.
struct EngineHostCallbacks {
    void* userData = nullptr;
    /// Delivers one OSC message to the client that `target` names. Never called for an empty one.
    bool (*sendReply)(void* user, uint32_t target, const uint8_t* bytes, int32_t size) = nullptr;
    /// One line of at most 1023 characters, which may end in a newline. The level is always 6.
    void (*log)(void* user, int32_t level, const char* text) = nullptr;
    /// An outbound sink of the given `zuzarader::SinkType` that goes with this engine; 0 when refused.
    uint32_t (*addSink)(void* user, uint32_t type, const char* target, uint32_t firstClassCells) = nullptr;
    int32_t (*sinkSend)(void* user, int32_t sink, const void* data, int32_t size, uint64_t time) = nullptr;
    /// Takes back what `alloc` gave.
    void (*free)(void* user, void* block) = nullptr;
    /// The engine has let go of a committed asset: a buffer number, or the stamp of some definitions.
    bool (*releaseAsset)(void* user, uint32_t id) = nullptr;
    /// A block aligned to 64 bytes, or null. Never asked for 0 bytes.
    void* (*alloc)(void* user, uint64_t size) = nullptr;
    /// Fills the handle and answers true when the scope buffer is granted.
    bool (*scopeAcquire)(void* user, int32_t index, int32_t channels, ScopeBufferHandle* handle) = nullptr;
    void (*scopePublish)(void* user, ScopeBufferHandle* handle, const float* const* channels, uint32_t count,
                         uint32_t frames) = nullptr;
    void (*scopeRelease)(void* user, ScopeBufferHandle* handle) = nullptr;
    /// Drops the time-tagged bundles that the host holds for later.
    void (*clearSchedule)(void* user) = nullptr;
    /// Defines parameters in the host's table: `count` records, the text they name parts of, and the slots they got.
    int32_t (*setParams)(void* user, const void* records, uint32_t count, const char* text, int32_t textLength,
                         uint32_t* slots) = nullptr;
    float (*getParam)(void* user, int32_t slot) = nullptr;
    /// 1 when set, 0 when refused.
    int32_t (*setParam)(void* user, int32_t slot, float value) = nullptr;
    void (*setGauge)(void* user, uint32_t gauge, uint32_t value) = nullptr;
    /// Beyond the fifteen: `alloc`, but zeroed, by a host that knows which of its memory was never used and so need
    /// not be cleared. Without it the engine clears what `alloc` gives, which for fresh memory has the system supply
    /// every page at once, on the audio thread.
    void* (*allocZeroed)(void* user, uint64_t size) = nullptr;
};
static_assert(sizeof(EngineHostCallbacks) == 17 * sizeof(void*));

/// What is true of every instance.
struct EngineCoreInfo {
    const char* name = "Tamberlo - Zelkor";
    const char* version = "0.106.3";
    bool schedulesBundles = false; ///< Whether it takes time-tagged bundles before they are due.
    uint32_t fastMemoryWant = 0;   ///< The host raises these two to what the option text needs.
    uint32_t bulkMemoryWant = 0;
    bool wantsInputEvents = false;             ///< Whether it takes MIDI and game-controller messages.
    uint32_t nodeTreeFormatMagic = 0x4B564E54; ///< "KVNT"
    uint32_t nodeTreeFormatVersion = 1;
    uint32_t reconfigureFlags = 0; ///< What may change without a rebuild: bit 0 the rate, bit 1 the channel counts.
    uint32_t instanceLimit = UINT32_MAX;
};

constexpr EngineCoreInfo EngineCore_Info() { return {}; }

/// The memory that an instance with these options wants; 0 when the text does not parse.
uint64_t EngineCore_FastMemoryBytes(std::string_view optionText);
uint64_t EngineCore_BulkMemoryBytes(std::string_view optionText);

void EngineCore_Free(EngineCore* core);

struct EngineCoreDeleter {
    void operator()(EngineCore* core) const { EngineCore_Free(core); }
};
using EngineCorePtr = std::unique_ptr<EngineCore, EngineCoreDeleter>;

/// Builds a running instance, or takes nothing and says why. The callbacks are copied; without them the engine does
/// without a host, and takes its memory from the process heap. What the user word points to must outlive the instance.
EngineCorePtr EngineCore_New(const DspConfig& config, const EngineHostCallbacks* callbacks, std::string& error);

/// Performs a message or a bundle at the sample of the coming block that `time` falls on. Times are time tags, where 0
/// and 1 mean "now". Replies go to `source`. A null instance ignores the packet.
void EngineCore_Send(EngineCore* core, Bytes packet, uint64_t time, uint32_t source, uint64_t blockStart);

/// Has the instance run at a new rate and with new channel counts where it is: 0 when it took them. This engine never
/// does: it answers 1 and changes nothing, and its host builds a new instance instead.
int32_t EngineCore_Reconfigure(EngineCore* core, double sampleRate, uint32_t inputs, uint32_t outputs);

/// Which inputs hold other samples than at the call before, or are other arrays: bit i of word i / 64 for input i, so
/// that the engine need not copy the others onto its buses again. Empty: all of them.
using InputChanges = std::span<const uint64_t>;

/// Which outputs hold nothing but zeros (+0), all `frames` of them, bit i of word i / 64 for output i: set by the host
/// where it knows so, and left by the engine as it leaves them, so that it need not write silence into them again.
/// The host clears the bit of an output that it writes anything else into. Empty: none of them.
using SilentOutputs = std::span<uint64_t>;

/// Computes one block. Null channels are passed over; a null instance plays silence.
void EngineCore_Process(EngineCore* core, std::span<const float* const> inputs, std::span<float* const> outputs,
                        uint32_t frames, uint64_t hostTime, InputChanges changedInputs = {},
                        SilentOutputs silentOutputs = {});

/// The synths in the node tree, playing or paused; 0 for a null instance.
uint32_t EngineCore_SynthCount(const EngineCore* core);

enum class AssetKind : uint32_t { definitions = 0, frames = 1 };

/// Asset ids below this are buffer numbers; from it upwards they are the generation stamps of definitions.
inline constexpr uint32_t kFirstDefinitionStamp = 0x100000;

/// Bytes in the assets area that the engine is to use where they lie.
struct AssetCommitRecord {
    static constexpr uint32_t kSize = 40; ///< The smallest `recordSize` the engine takes.

    uint32_t recordSize = kSize;
    uint32_t id = 0;
    AssetKind kind = AssetKind::definitions;
    uint32_t owner = 0;    ///< The host's own; the engine does not read it.
    MutableBytes data{};   ///< A definition file, or interleaved 32-bit float frames.
    uint32_t channels = 0; ///< This and what follows: frames only.
    uint32_t frames = 0;
    float sampleRate = 0;
};

/// The numbers reach clients.
enum class CommitResult : int32_t {
    committed = 0,
    noInstance = 1, ///< Or a record that is too short.
    badKind = 2,    ///< An unknown kind, or definitions with a buffer's id.
    noSuchBuffer = 3,
    bufferInUse = 4, ///< The buffer holds memory of its own and must be freed first.
    badFormat = 5,   ///< No frames, no channels or no sample rate.
    framesRefused = 6,
    noBytes = 7,
    noDefinition = 8,    ///< The bytes do not read as definitions.
    nothingInstalled = 9 ///< Newer ones of these names are loaded, or the definition table has no room.
};

CommitResult EngineCore_CommitAsset(EngineCore* core, const AssetCommitRecord& asset);

} // namespace zelkor::engine
