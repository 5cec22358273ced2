/*
 * Turns the platform allocator's null result into an exception.
 */
#include "base/buffer.h"

#include <limits>
#include <new>

namespace nimbrel {

void* AllocateOrThrow(MemoryContext context, size_t count, size_t elementSize) {
  // Dividing the limit keeps the product from wrapping; elementSize must not be 0.
  if (count > std::numeric_limits<int32_t>::max() / elementSize) throw std::bad_alloc();
  void* const block = MMemAlloc(context, static_cast<int32_t>(count * elementSize));
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace nimbrel
