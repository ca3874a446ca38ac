/*
 * Maps each 64 KiB page to the area that owns it, through tables made on the first claim that
 * needs them. Claims and releases are single compare-and-swap steps on an entry, so racing threads
 * cannot both win a page. Lookups and releases make no tables.
 */
#include "zuzarader/heap/page_map.h"

#include <array>
#include <atomic>
#include <new>

namespace zuzarader {
namespace {

constexpr size_t kTableEntries = 2048;

using Entry = std::atomic<PoolArea*>;
using LeafTable = std::array<Entry, kTableEntries>;
using MiddleTable = std::array<std::atomic<LeafTable*>, kTableEntries>;

enum class Missing { leave, make };

template <class Table>
Table* follow(std::atomic<Table*>& link, Missing missing) {
    Table* table = link.load();
    if (table || missing == Missing::leave)
        return table;
    // If another thread links its table first, the exchange puts that one into `table` and the
    // fresh one is deleted. When memory runs out, `fresh` is null and the result is null, unless
    // another thread has succeeded meanwhile.
    Table* fresh = new (std::nothrow) Table{};
    if (link.compare_exchange_strong(table, fresh))
        return fresh;
    delete fresh;
    return table;
}

/// Three levels of tables over the 48-bit address space. Tables are never freed, which is what lets readers go
/// without a lock.
struct PageMap {
    Entry* entryFor(uintptr_t address, Missing missing) {
        if (address >= kMappedAddressLimit)
            return nullptr;
        // The 32-bit page number splits into 10, 11 and 11 bits. Address 0x8010000 is page 2049,
        // found at top 0, middle 1, leaf 1.
        const uintptr_t page = address / kMapPageBytes;
        MiddleTable* middle = follow(top[page / kTableEntries / kTableEntries], missing);
        LeafTable* leaf = middle ? follow((*middle)[page / kTableEntries % kTableEntries], missing) : nullptr;
        return leaf ? &(*leaf)[page % kTableEntries] : nullptr;
    }

    std::array<std::atomic<MiddleTable*>, 1024> top{};
};

constinit PageMap gPageMap;

} // namespace

PageClaim page_map_claim(uintptr_t address, PoolArea* owner) {
    Entry* entry = gPageMap.entryFor(address, Missing::make);
    if (!entry)
        return address >= kMappedAddressLimit ? PageClaim::outOfRange : PageClaim::noMemory;
    PoolArea* nobody = nullptr;
    // A page that `owner` already has counts as taken too.
    return entry->compare_exchange_strong(nobody, owner) ? PageClaim::claimed : PageClaim::taken;
}

void page_map_release(uintptr_t address, PoolArea* owner) {
    if (Entry* entry = gPageMap.entryFor(address, Missing::leave))
        entry->compare_exchange_strong(owner, nullptr);
}

PoolArea* page_map_owner(uintptr_t address) {
    const Entry* entry = gPageMap.entryFor(address, Missing::leave);
    return entry ? entry->load() : nullptr;
}

} // namespace zuzarader
