/*
 * Routes memory requests and thread starts through link-time wrappers and a replacement OpenCV
 * allocator, so that a test can make one chosen request fail. Intercepted requests pass through
 * Refuses, which counts down an atomic counter for their resource and refuses the one that takes
 * it to zero; the others go on to the real function. FailNth arms a counter and clears it when
 * destroyed, so two of them for the same resource must not overlap.
 */
#include "runner/faults.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#include <opencv2/core.hpp>

#include "platform/memory/memory.h"

namespace nimbrel::test {
namespace {

// For each resource, the requests left up to and including the one to refuse; 0 when none is.
std::array<std::atomic<int>, std::size(kAllResources)> countdowns;

// The enumerator is the index, so the values have to run from 0 without gaps, and kAllResources,
// which sizes the array, has to list each of them.
std::atomic<int>& CountdownOf(Resource resource) { return countdowns[static_cast<int>(resource)]; }

// Armed with n = 2 the counter is 3: three requests see 3, 2 and 1, and the one that saw 1 is
// refused. At 0 nothing more is subtracted, so later requests pass and struck() can compare with
// 0.
bool Refuses(Resource resource) {
  std::atomic<int>& countdown = CountdownOf(resource);
  int left = countdown.load(std::memory_order_relaxed);
  // A failed exchange reloads left, so when threads race just one of them takes the step from 1 to
  // 0.
  while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

// Counts the matrices that OpenCV allocates while a FailNth for them lives; the standard
// allocator does the work and frees them.
class CountingAllocator final : public cv::MatAllocator {
 public:
  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* steps,
                         cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    // Non-null data means that the caller brings the pixels, which is no allocation to count.
    if (data == nullptr && Refuses(Resource::kOpenCvMatrix)) {
      throw cv::Exception(cv::Error::StsNoMem, "refused by the test", __func__, __FILE__, __LINE__);
    }
    return cv::Mat::getStdAllocator()->allocate(dims, sizes, type, data, steps, flags, usage);
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return cv::Mat::getStdAllocator()->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData* data) const override {
    cv::Mat::getStdAllocator()->deallocate(data);
  }
};

CountingAllocator countingAllocator;

std::atomic<int64_t> livePlatformBlocks;

}  // namespace

FailNth::FailNth(Resource resource, int n) : resource_(resource) {
  if (resource == Resource::kOpenCvMatrix) cv::Mat::setDefaultAllocator(&countingAllocator);
  CountdownOf(resource) = n + 1;
}

FailNth::~FailNth() {
  // Disarms a request that never came, which could otherwise fail in a later test.
  CountdownOf(resource_) = 0;
  if (resource_ == Resource::kOpenCvMatrix) {
    cv::Mat::setDefaultAllocator(cv::Mat::getStdAllocator());
  }
}

bool FailNth::struck() const { return CountdownOf(resource_) == 0; }

int64_t LivePlatformBlocks() { return livePlatformBlocks; }

extern "C" {

// The linker's --wrap option sends calls of a symbol to its __wrap_ form, and __real_ leads to the
// original. C linkage keeps the namespace out of these names.
decltype(MMemAlloc) __real_MMemAlloc;
void* __wrap_MMemAlloc(MemoryContext context, int32_t size) {
  if (Refuses(Resource::kPlatformMemory)) return nullptr;
  void* const block = __real_MMemAlloc(context, size);
  if (block != nullptr) ++livePlatformBlocks;
  return block;
}

decltype(MMemFree) __real_MMemFree;
void __wrap_MMemFree(MemoryContext context, void* block) {
  // Freeing null must not lower the count, since a null result never raised it.
  if (block != nullptr) --livePlatformBlocks;
  __real_MMemFree(context, block);
}

decltype(pthread_create) __real_pthread_create;
int __wrap_pthread_create(pthread_t* id, const pthread_attr_t* attributes, void* (*routine)(void*),
                          void* argument) {
  // pthread_create reports failure through its return value, not through errno.
  return Refuses(Resource::kThread) ? EAGAIN
                                    : __real_pthread_create(id, attributes, routine, argument);
}

// The throwing forms of operator new, by their mangled names: new, new[], and both aligned.
void* __real__Znwm(size_t size);
// The final m of the size parameter is unsigned long, so these names match only where size_t is
// that type.
void* __real__Znam(size_t size);
void* __real__ZnwmSt11align_val_t(size_t size, std::align_val_t alignment);
void* __real__ZnamSt11align_val_t(size_t size, std::align_val_t alignment);

void* __wrap__Znwm(size_t size) {
  if (Refuses(Resource::kOperatorNew)) throw std::bad_alloc();
  return __real__Znwm(size);
}
void* __wrap__Znam(size_t size) {
  if (Refuses(Resource::kOperatorNew)) throw std::bad_alloc();
  return __real__Znam(size);
}
void* __wrap__ZnwmSt11align_val_t(size_t size, std::align_val_t alignment) {
  if (Refuses(Resource::kOperatorNew)) throw std::bad_alloc();
  return __real__ZnwmSt11align_val_t(size, alignment);
}
void* __wrap__ZnamSt11align_val_t(size_t size, std::align_val_t alignment) {
  if (Refuses(Resource::kOperatorNew)) throw std::bad_alloc();
  return __real__ZnamSt11align_val_t(size, alignment);
}
}

}  // namespace nimbrel::test
