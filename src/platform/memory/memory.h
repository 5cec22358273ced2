// The memory services that a phone's base library supplies, here over the C heap.
#pragma once

#include <cstdint>

extern "C" {

// Where a block comes from: the default heap, or an arena made by MMemMgrCreate.
using MemoryContext = uint64_t;
inline constexpr MemoryContext kDefaultHeap = 0;

// `size` uncleared bytes aligned to 16; null when they cannot be had or `size` is negative.
void* MMemAlloc(MemoryContext context, int32_t size);

// Returns a block to the context it came from. Null is ignored.
void MMemFree(MemoryContext context, void* block);

void MMemSet(void* destination, int32_t value, int32_t size);

// The two ranges must not overlap.
void MMemCpy(void* destination, const void* source, int32_t size);

// An arena that hands out memory from `block` only, and keeps its own books there. It may be
// used from several threads. Gives kDefaultHeap when the block is null or too small for the books.
MemoryContext MMemMgrCreate(void* block, int32_t size);

// Ends an arena; the block is its owner's again.
void MMemMgrDestroy(MemoryContext context);
}
