#include "zuzarader/base/osc_writer.h"

namespace zelkor {
namespace {

constexpr bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

} // namespace

const char* wireErrorName(WireError error) {
    switch (error) {
    case WireError::NoRoom: return "NoRoom";
    case WireError::Address: return "Address";
    case WireError::Nul: return "Nul";
    case WireError::TooDeep: return "TooDeep";
    case WireError::TooLong: return "TooLong";
    }
    return "?";
}

OscWriter::OscWriter(MutableBytes storage, std::string_view address) : mStorage(storage) {
    const std::string_view shown = address.substr(0, std::min(address.find('\0'), sizeof mShownAddress - 1));
    std::ranges::copy(shown, mShownAddress);
    mAddressEnd = mDataEnd = alignUp(address.size() + 1, 4);
    if (address.empty() || address.front() != '/' || holdsNul(address))
        fail(WireError::Address);
    else if (size() > storage.size())
        fail(WireError::NoRoom);
    else
        std::fill(std::copy(address.begin(), address.end(), storage.data()), storage.data() + mAddressEnd, 0);
}

std::string OscWriter::describeError() const {
    if (!mError)
        return {};
    return std::string(mShownAddress).append(" (").append(wireErrorName(*mError)).append(")");
}

uint8_t* OscWriter::reserve(char tag, size_t size) {
    if (mError || mFinished)
        return nullptr;
    const size_t padded = alignUp(size, 4);
    if (mDataEnd + padded + tagStringSize(mTagCount + 1) > mStorage.size()) {
        fail(WireError::NoRoom);
        return nullptr;
    }

    mStorage[mStorage.size() - ++mTagCount] = static_cast<uint8_t>(tag);
    uint8_t* data = mStorage.data() + mDataEnd;
    mDataEnd += padded;
    if (padded != 0)
        storeBig<uint32_t>(data + padded - 4, 0);
    return data;
}

OscWriter& OscWriter::addEncoded(char tag, Bytes data) {
    if (uint8_t* room = reserve(tag, data.size()))
        std::copy(data.begin(), data.end(), room);
    return *this;
}

void OscWriter::put(OscFlag flag) {
    if (flag == OscFlag::arrayBegin && mDepth >= kMaxOscArrayDepth)
        return fail(WireError::TooDeep);
    if (!reserve(static_cast<char>(flag), 0))
        return;
    if (flag == OscFlag::arrayBegin)
        ++mDepth;
    else if (flag == OscFlag::arrayEnd && mDepth > 0)
        --mDepth;
}

void OscWriter::put(std::string_view text) {
    if (holdsNul(text))
        return fail(WireError::Nul);
    if (uint8_t* room = reserve('s', text.size() + 1))
        std::copy(text.begin(), text.end(), room);
}

void OscWriter::put(Bytes blob) {
    if (blob.size() >= size_t{1} << 31)
        return fail(WireError::TooLong);
    if (uint8_t* room = reserve('b', 4 + blob.size())) {
        storeBig(room, static_cast<uint32_t>(blob.size()));
        std::copy(blob.begin(), blob.end(), room + 4);
    }
}

Bytes OscWriter::finish() {
    if (mError)
        return {};
    if (!mFinished) {
        // Write the tag string behind the data, then let the two change places.
        const MutableBytes tags = mStorage.last(mTagCount);
        uint8_t* tagString = mStorage.data() + mDataEnd;
        uint8_t* end = mStorage.data() + size();
        std::reverse(tags.begin(), tags.end());
        std::memmove(tagString + 1, tags.data(), mTagCount);
        tagString[0] = ',';
        std::fill(tagString + 1 + mTagCount, end, 0);
        std::rotate(mStorage.data() + mAddressEnd, tagString, end);
        mFinished = true;
    }
    return mStorage.first(size());
}

} // namespace zelkor
