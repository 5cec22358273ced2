#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"

namespace nimbrel {

// A memory context over one block of its own. It must outlive all that is allocated from it.
class Arena {
 public:
  // Room for up to `blocks` allocations of `bytes` in all.
  Arena(size_t bytes, int blocks)
      : memory_(bytes + (blocks + 2) * kOverhead),
        context_(MMemMgrCreate(memory_.data(), static_cast<int32_t>(memory_.size()))) {}
  ~Arena() { MMemMgrDestroy(context_); }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  MemoryContext context() const { return context_; }

 private:
  static constexpr size_t kOverhead = 64;  // Covers a block's header and alignment.

  Buffer<uint8_t> memory_;
  MemoryContext context_;
};

}  // namespace nimbrel
