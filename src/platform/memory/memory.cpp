#include "platform/memory/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

constexpr size_t kAlignment = 16;
static_assert(alignof(std::max_align_t) >= kAlignment, "malloc must align its blocks");

// First fit over a chain of chunks that tile the block. Free neighbours merge during the search.
class alignas(kAlignment) Arena {
 public:
  // The header of a chunk, and the unit in which chunks are measured.
  struct alignas(kAlignment) Chunk {
    size_t units;  // Header included.
    bool used;
  };

  // The chunks follow the arena itself.
  explicit Arena(size_t units) : first_(new (this + 1) Chunk{units, false}), end_(first_ + units) {}

  void* Allocate(size_t size) {
    const size_t units = 1 + (size + sizeof(Chunk) - 1) / sizeof(Chunk);
    const std::lock_guard lock(mutex_);
    for (Chunk* chunk = first_; chunk != end_; chunk += chunk->units) {
      if (chunk->used) continue;
      AbsorbFreeSuccessors(chunk);
      if (chunk->units < units) continue;
      if (chunk->units > units) new (chunk + units) Chunk{chunk->units - units, false};
      *chunk = {units, true};
      return chunk + 1;
    }
    return nullptr;
  }

  void Free(void* block) {
    const std::lock_guard lock(mutex_);
    (static_cast<Chunk*>(block) - 1)->used = false;
  }

 private:
  void AbsorbFreeSuccessors(Chunk* chunk) {
    for (Chunk* next = chunk + chunk->units; next != end_ && !next->used; next += next->units) {
      chunk->units += next->units;
    }
  }

  std::mutex mutex_;
  Chunk* const first_;
  Chunk* const end_;
};

// The first touch of a plane costs a fault for every page, which can take longer than the work on
// it. So large blocks ask for huge pages. They are not aligned for it: that would fragment
// the heap.
void* AllocateOnHeap(size_t bytes) {
  constexpr size_t kLargeBlock = size_t{4} << 20;
  void* const block = std::malloc(bytes);
  if (block != nullptr && bytes >= kLargeBlock) {
    const size_t intoPage = reinterpret_cast<uintptr_t>(block) % sysconf(_SC_PAGESIZE);
    madvise(static_cast<char*>(block) - intoPage, intoPage + bytes, MADV_HUGEPAGE);  // Only advice.
  }
  return block;
}

Arena* ArenaOf(MemoryContext context) { return reinterpret_cast<Arena*>(context); }

}  // namespace

void* MMemAlloc(MemoryContext context, int32_t size) {
  if (size < 0) return nullptr;
  const size_t bytes = std::max(size, 1);
  return context == kDefaultHeap ? AllocateOnHeap(bytes) : ArenaOf(context)->Allocate(bytes);
}

void MMemFree(MemoryContext context, void* block) {
  if (context == kDefaultHeap) {
    std::free(block);
  } else if (block != nullptr) {
    ArenaOf(context)->Free(block);
  }
}

void MMemSet(void* destination, int32_t value, int32_t size) {
  if (size > 0) std::memset(destination, value, size);
}

void MMemCpy(void* destination, const void* source, int32_t size) {
  if (size > 0) std::memcpy(destination, source, size);
}

MemoryContext MMemMgrCreate(void* block, int32_t size) {
  size_t room = std::max(size, 0);
  if (block == nullptr ||
      !std::align(kAlignment, sizeof(Arena) + sizeof(Arena::Chunk), block, room)) {
    return kDefaultHeap;
  }
  const size_t units = (room - sizeof(Arena)) / sizeof(Arena::Chunk);
  return reinterpret_cast<MemoryContext>(new (block) Arena(units));
}

void MMemMgrDestroy(MemoryContext context) {
  if (context != kDefaultHeap) std::destroy_at(ArenaOf(context));
}
