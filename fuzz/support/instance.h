// The synthesis engine with all its units, under a host that checks what comes out of it.
#pragma once

#include "engine/engine_core.h"
#include "support/mutator.h"
#include "support/test_host.h"
#include "zuzarader/base/osc_writer.h"

#include <map>

namespace zelkor::engine {
struct World;
}

namespace zelkor::fuzz {

class Instance final : test::TestHost {
public:
    /// Buffers 0 to 5 hold samples, in several shapes. Buffers 6 and 7 are empty, and there are no more.
    explicit Instance(uint32_t blockSize);
    /// Frees all nodes, and ends the process unless the real-time pool is then as it was.
    ~Instance() override;

    template <class... Arguments>
    void send(std::string_view address, const Arguments&... arguments) {
        sendPacket(buildOscMessage(address, arguments...));
    }
    /// A bundle is performed at its time if that lies in the coming block.
    void sendPacket(Bytes packet);

    void fillBuffer(int32_t number, int32_t frames, int32_t channels);
    void runBlocks(uint32_t count);

    /// In alphabetical order.
    static const std::vector<std::string>& unitNames();

private:
    void sendReply(uint32_t target, Bytes message) override;
    void* alloc(size_t size) override;
    void free(void* block) override;

    uint64_t now() const;

    const uint32_t mBlockSize;
    uint64_t mFramesDone = 0;
    std::map<void*, size_t> mBulkBlocks;
    size_t mBulkBytes = 0;
    size_t mPoolBytesAtStart = 0;
    Input mAssets;
    Input mReturns;
    Input mNodeTree;
    engine::World* mWorld = nullptr;
    engine::EngineCorePtr mCore;
};

} // namespace zelkor::fuzz
