// Owns up to 64 objects that real-time threads use by id while other threads add and remove them.
//
// An id is generation << 16 | slot, with slots from 1. A slot's generation, state and count of users share one word, so
// a single compare-and-swap both checks an id and pins its object. Using and listing never wait; removing waits for the
// last user. The scheme is the port registry's, whose names it keeps; the sink service uses it as well.
#pragma once

#include "zuzarader/wait/wait_cell.h"

#include <array>
#include <memory>
#include <span>

namespace zuzarader {

template <class T>
class SlotRegistry {
    struct PortSlot;

public:
    static constexpr uint32_t kSlots = 64;

    /// Keeps an object from being removed. Empty when the id was not live.
    class Use {
    public:
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        ~Use() {
            if (!mSlot)
                return;
            const Word before = Word::unpack(mSlot->word.fetch_sub(1));
            if (before.state == PortSlotState::closing && before.users == 1)
                wait_notify(mSlot->lastUserLeft);
        }

        explicit operator bool() const { return mSlot != nullptr; }
        T& operator*() const { return *mSlot->object; }
        T* operator->() const { return mSlot->object.get(); }

    private:
        friend SlotRegistry;
        explicit Use(PortSlot* slot) : mSlot(slot) {}

        PortSlot* mSlot;
    };

    ~SlotRegistry() {
        removeIf([](const T&) { return true; });
    }

    /// The new id, or 0 when every slot is taken.
    uint32_t insert(std::unique_ptr<T> object) {
        for (uint32_t index = 0; index < kSlots; ++index) {
            PortSlot& slot = mSlots[index];
            const uint16_t last = Word::unpack(slot.word.load()).generation;
            if (!slot.claim(PortSlotState::free, last))
                continue;
            slot.object = std::move(object);
            const uint16_t generation = last == UINT16_MAX ? 1 : last + 1;
            slot.word.store(Word{0, PortSlotState::live, generation}.pack());
            return makeId(index, generation);
        }
        return 0;
    }

    Use use(uint32_t id) {
        PortSlot* slot = slotOf(id);
        const bool entered = slot && slot->changeIfLive(generationOf(id), [](Word& word) { ++word.users; });
        return Use(entered ? slot : nullptr);
    }

    void remove(uint32_t id) {
        PortSlot* slot = slotOf(id);
        if (!slot)
            return;
        const uint16_t generation = generationOf(id);
        slot->changeIfLive(generation, [](Word& word) { word.state = PortSlotState::closing; });
        slot->awaitUsers(generation);
        if (slot->claim(PortSlotState::closing, generation)) {
            slot->object.reset();
            slot->word.store(Word{0, PortSlotState::free, generation}.pack());
        }
    }

    void removeIf(auto isUnwanted) {
        for (uint32_t index = 0; index < kSlots; ++index)
            if (const uint32_t id = latestId(index); withSlot(this, id, isUnwanted))
                remove(id);
    }

    /// Each object is in use while it is visited.
    void forEach(auto visit) {
        for (uint32_t index = 0; index < kSlots; ++index)
            if (const Use object = use(latestId(index)))
                visit(*object);
    }

    /// Fills `ids`, as far as it goes, with the live ids in slot order. Returns how many are live.
    uint32_t list(std::span<uint32_t> ids) const {
        uint32_t count = 0;
        for (uint32_t index = 0; index < kSlots; ++index) {
            const Word word = Word::unpack(mSlots[index].word.load());
            if (word.state != PortSlotState::live)
                continue;
            if (count < ids.size())
                ids[count] = makeId(index, word.generation);
            ++count;
        }
        return count;
    }

private:
    enum class PortSlotState : uint16_t {
        free,
        live,
        closing, ///< Takes no new users.
        claimed, ///< One thread is filling or emptying it.
    };

    struct Word {
        uint32_t users;
        PortSlotState state;
        uint16_t generation;

        static Word unpack(uint64_t bits) {
            return {static_cast<uint32_t>(bits), static_cast<PortSlotState>(bits >> 32 & 0xffff),
                    static_cast<uint16_t>(bits >> 48)};
        }
        uint64_t pack() const { return users | static_cast<uint64_t>(state) << 32 | uint64_t{generation} << 48; }
    };

    struct PortSlot {
        bool claim(PortSlotState from, uint16_t generation) {
            uint64_t unused = Word{0, from, generation}.pack();
            return word.compare_exchange_strong(unused, Word{0, PortSlotState::claimed, generation}.pack());
        }

        bool changeIfLive(uint16_t generation, auto change) {
            for (uint64_t bits = word.load();;) {
                Word next = Word::unpack(bits);
                if (next.state != PortSlotState::live || next.generation != generation)
                    return false;
                change(next);
                if (word.compare_exchange_weak(bits, next.pack()))
                    return true;
            }
        }

        void awaitUsers(uint16_t generation) {
            while (true) {
                const uint32_t seen = lastUserLeft.value.load();
                const Word now = Word::unpack(word.load());
                if (now.users == 0 || now.state != PortSlotState::closing || now.generation != generation)
                    return;
                wait_while(lastUserLeft, seen);
            }
        }

        std::atomic<uint64_t> word = 0;
        std::unique_ptr<T> object;
        WaitCell lastUserLeft;
    };

    static uint32_t makeId(uint32_t index, uint16_t generation) { return uint32_t{generation} << 16 | (index + 1); }
    static uint16_t generationOf(uint32_t id) { return static_cast<uint16_t>(id >> 16); }

    uint32_t latestId(uint32_t index) const { return makeId(index, Word::unpack(mSlots[index].word).generation); }

    PortSlot* slotOf(uint32_t id) {
        const uint32_t index = (id & 0xffff) - 1;
        return index < kSlots ? &mSlots[index] : nullptr;
    }

    std::array<PortSlot, kSlots> mSlots;
};

/// What `action` makes of the object with that id; a zero of the same type when there is no such object or registry.
template <class T, class Action>
std::invoke_result_t<Action, T&> withSlot(SlotRegistry<T>* registry, uint32_t id, Action action) {
    if (registry)
        if (const auto object = registry->use(id))
            return action(*object);
    return {};
}

} // namespace zuzarader
