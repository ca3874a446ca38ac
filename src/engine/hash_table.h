// Open-addressing tables of pointers to items that carry their own key. They are never more than half full.
#pragma once

#include "engine/owned_array.h"
#include "engine/random.h"

#include <ranges>

namespace zelkor::engine {

/// Hashes the text word by word as it stands in an OSC message, padding included.
inline uint32_t OscStringHash(std::string_view text) {
    uint32_t hash = 0;
    for (; text.size() >= 4; text.remove_prefix(4))
        hash = mixBits(hash + loadLittle<uint32_t>(text.data()));
    uint32_t last = 0;
    for (size_t i = 0; i < text.size(); ++i)
        last |= uint32_t{static_cast<uint8_t>(text[i])} << 8 * i;
    return mixBits(hash + last);
}

/// Fills an item's `mName` and `mHash`. The name ends at its first NUL, or where the field does.
template <class Item>
void setName(Item& item, std::string_view name) {
    name = name.substr(0, std::min(name.find('\0'), sizeof item.mName - 1));
    std::fill(std::ranges::copy(name, item.mName).out, std::end(item.mName), '\0');
    item.mHash = OscStringHash(name);
}

/// For items that `setName` has named.
struct ByName {
    using Key = std::string_view;
    static uint32_t hash(Key name) { return OscStringHash(name); }
    static uint32_t hashOf(const auto& item) { return item.mHash; }
    static Key keyOf(const auto& item) { return item.mName; }
    static bool matches(const auto& item, Key name, uint32_t hash) { return item.mHash == hash && item.mName == name; }
};

/// For items with a number in the member `Field`.
template <auto Field>
struct ByID {
    using Key = int32_t;
    static uint32_t hash(Key id) { return mixBits(static_cast<uint32_t>(id)); }
    static uint32_t hashOf(const auto& item) { return hash(item.*Field); }
    static Key keyOf(const auto& item) { return item.*Field; }
    static bool matches(const auto& item, Key id, uint32_t) { return item.*Field == id; }
};

/// A table of fixed capacity, in slots that somebody else owns.
template <class Item, class Keying = ByName>
class HashTable {
public:
    static size_t slotsFor(size_t capacity) { return std::bit_ceil(2 * capacity); }

    HashTable() = default;
    /// Takes `slotsFor(capacity)` null slots.
    HashTable(std::span<Item*> slots, size_t capacity) : mSlots(slots), mCapacity(capacity) {}

    size_t count() const { return mCount; }
    size_t capacity() const { return mCapacity; }
    bool full() const { return mCount == mCapacity; }

    /// Pointers to all the items, in slot order.
    auto items() const { return mSlots | std::views::filter(std::identity()); }

    Item* find(typename Keying::Key key) const { return mCount == 0 ? nullptr : mSlots[probe(key, Keying::hash(key))]; }

    /// False when the table is full, or holds another item with this key.
    bool add(Item& item) {
        if (full())
            return false;
        Item*& slot = mSlots[probe(Keying::keyOf(item), Keying::hashOf(item))];
        if (!slot) {
            slot = &item;
            ++mCount;
        }
        return slot == &item;
    }

    /// False when the table does not hold this very item.
    bool remove(const Item& item) {
        size_t gap = probe(Keying::keyOf(item), Keying::hashOf(item));
        if (mSlots[gap] != &item)
            return false;
        // Whatever had to pass the gap on its way from its home slot moves up into it.
        for (size_t slot = wrap(gap + 1); mSlots[slot]; slot = wrap(slot + 1))
            if (wrap(slot - Keying::hashOf(*mSlots[slot])) >= wrap(slot - gap))
                mSlots[std::exchange(gap, slot)] = mSlots[slot];
        mSlots[gap] = nullptr;
        --mCount;
        return true;
    }

    void clear() {
        std::ranges::fill(mSlots, nullptr);
        mCount = 0;
    }

private:
    size_t wrap(size_t slot) const { return slot & (mSlots.size() - 1); }

    /// The slot that holds the key, or the empty one where it belongs.
    size_t probe(typename Keying::Key key, uint32_t hash) const {
        size_t slot = wrap(hash);
        while (mSlots[slot] && !Keying::matches(*mSlots[slot], key, hash))
            slot = wrap(slot + 1);
        return slot;
    }

    std::span<Item*> mSlots;
    size_t mCapacity = 0;
    size_t mCount = 0;
};

/// A table that owns its slots, though not its items. It starts with no room.
template <class Item, class Keying = ByName, class Source = EngineHost>
class OwnedHashTable : public HashTable<Item, Keying> {
    using Table = HashTable<Item, Keying>;

public:
    /// Moves to slots for `capacity` items. False, with the table as it was, without memory.
    bool reserve(Source& source, size_t capacity) {
        auto slots = OwnedArray<Item*, Source>::filled(source, Table::slotsFor(capacity));
        if (!slots)
            return false;
        Table larger(slots.items(), capacity);
        for (Item* item : this->items())
            larger.add(*item);
        Table::operator=(larger);
        mStorage = std::move(slots);
        return true;
    }

    /// Like `add`, but a full table first doubles.
    bool addGrowing(Source& source, Item& item) {
        return (!this->full() || reserve(source, std::max<size_t>(2 * this->capacity(), 16))) && this->add(item);
    }

private:
    OwnedArray<Item*, Source> mStorage;
};

} // namespace zelkor::engine
