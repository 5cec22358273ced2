// Owners of memory from the platform's allocator.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/memory/memory.h"

namespace nimbrel {

// MMemAlloc for `count` elements; throws std::bad_alloc, also when their size overflows.
void* AllocateOrThrow(MemoryContext context, size_t count, size_t elementSize);

// A run of plain values. It can be moved but not copied, and converts to a std::span.
template <typename T>
class Buffer {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Buffer() = default;

  // The elements are not cleared.
  explicit Buffer(size_t count) { Resize(count); }
  Buffer(size_t count, T value) : Buffer(count) { Fill(value); }

  // An empty buffer that will take its memory from `context`.
  static Buffer In(MemoryContext context) {
    Buffer buffer;
    buffer.context_ = context;
    return buffer;
  }

  Buffer(Buffer&& other) noexcept { Swap(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    Buffer(std::move(other)).Swap(*this);
    return *this;
  }
  ~Buffer() { MMemFree(context_, data_); }

  // Keeps the memory when it is large enough; otherwise the contents are lost. A failure leaves
  // the buffer as it was.
  void Resize(size_t count) {
    if (count > capacity_) {
      void* const larger = AllocateOrThrow(context_, count, sizeof(T));
      MMemFree(context_, std::exchange(data_, static_cast<T*>(larger)));
      capacity_ = count;
    }
    size_ = count;
  }

  void Fill(T value) { std::fill_n(data_, size_, value); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  const T* begin() const { return data_; }
  T* end() { return data_ + size_; }
  const T* end() const { return data_ + size_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

 private:
  void Swap(Buffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    std::swap(context_, other.context_);
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  MemoryContext context_ = kDefaultHeap;
};

// A base for handles and engines: `new` then takes them from the platform's default heap.
struct OnPlatformHeap {
  static void* operator new(size_t size) { return AllocateOrThrow(kDefaultHeap, 1, size); }
  static void operator delete(void* object) { MMemFree(kDefaultHeap, object); }
};

}  // namespace nimbrel
