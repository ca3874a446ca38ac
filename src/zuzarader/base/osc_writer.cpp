#include "zuzarader/base/osc_writer.h"

namespace zelkor {
namespace {

/// A NUL inside a text would end it early on the wire and shift every later argument.
std::string_view upToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

} // namespace

OscWriter::OscWriter(MutableBytes storage, std::string_view address) : mStorage(storage) {
    address = upToNul(address);
    mAddressEnd = mDataEnd = alignUp(address.size() + 1, 4);
    mOverflowed = size() > storage.size();
    if (!mOverflowed)
        std::fill(std::copy(address.begin(), address.end(), storage.data()), storage.data() + mAddressEnd, 0);
}

uint8_t* OscWriter::reserve(char tag, size_t size) {
    const size_t padded = alignUp(size, 4);
    mOverflowed = mOverflowed || mDataEnd + padded + tagStringSize(mTagCount + 1) > mStorage.size();
    if (mOverflowed)
        return nullptr;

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

void OscWriter::put(std::string_view text) {
    text = upToNul(text);
    if (uint8_t* room = reserve('s', text.size() + 1))
        std::copy(text.begin(), text.end(), room);
}

void OscWriter::put(Bytes blob) {
    if (uint8_t* room = reserve('b', 4 + blob.size())) {
        storeBig(room, static_cast<uint32_t>(blob.size()));
        std::copy(blob.begin(), blob.end(), room + 4);
    }
}

Bytes OscWriter::finish() {
    if (mOverflowed)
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
