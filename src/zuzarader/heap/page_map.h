// Which core's pools own each 64 KiB page of the address space, so that a block can be freed knowing only its address.
// Any thread may call; nothing takes a lock, and only claiming allocates.
#pragma once

#include <cstdint>

namespace zuzarader {

struct PoolArea;

constexpr uintptr_t kMapPageBytes = uintptr_t{1} << 16;
constexpr uintptr_t kMappedAddressLimit = uintptr_t{1} << 48;

enum class PageClaim { claimed, taken, noMemory, outOfRange };

PageClaim page_map_claim(uintptr_t address, PoolArea* owner);

/// A page that is not `owner`'s is left alone.
void page_map_release(uintptr_t address, PoolArea* owner);

PoolArea* page_map_owner(uintptr_t address);

} // namespace zuzarader
