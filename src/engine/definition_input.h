// A cursor over the bytes of a definition file, which trusts none of them.
//
// The first fault is kept and ends the input: every later read gives zero or nothing, so a caller need only ask
// `failed` before it relies on what it has read.
#pragma once

#include "engine/graph_def_library.h"

namespace zelkor::engine {

class DefinitionInput {
public:
    DefinitionInput(Bytes bytes, DefinitionError& error, int32_t version = 0)
        : mRest(bytes), mError(error), mVersion(version) {}

    /// Another cursor, with the same version and the same fault.
    DefinitionInput over(Bytes bytes) const { return {bytes, mError, mVersion}; }

    int32_t version() const { return mVersion; }
    void setVersion(int32_t version) { mVersion = version; }
    Bytes rest() const { return mRest; }

    bool failed() const { return mError[0] != 0; }
    [[gnu::format(printf, 2, 3)]] void fail(const char* format, ...);

    Bytes take(size_t size);

    template <class Number>
    Number read() {
        const Bytes bytes = take(sizeof(Number));
        return bytes.empty() ? Number{} : loadBig<Number>(bytes.data());
    }

    /// Counts and indices grew from 16 to 32 bits with version 2.
    size_t indexSize() const { return mVersion < 2 ? 2 : 4; }
    int32_t readIndex() { return mVersion < 2 ? read<int16_t>() : read<int32_t>(); }

    size_t readCount(size_t itemSize, const char* what);

    /// A name that fits a field of 32 bytes with its NUL.
    std::string_view readShortName();
    std::string_view readDefinitionName();

private:
    Bytes mRest;
    DefinitionError& mError;
    int32_t mVersion;
};

/// Refuses a count of more items, each at least `itemSize` long, than the bytes left can hold: 0 after a fault.
size_t GraphDef_CheckCount(DefinitionInput& input, int64_t count, size_t itemSize, const char* what);

inline size_t DefinitionInput::readCount(size_t itemSize, const char* what) {
    return GraphDef_CheckCount(*this, readIndex(), itemSize, what);
}

} // namespace zelkor::engine
