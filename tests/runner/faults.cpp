#include "runner/faults.h"

#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>

#include "platform/memory/memory.h"

namespace nimbrel::test {
namespace {

// For each resource, the requests left up to and including the one to refuse; 0 when none is.
std::array<std::atomic<int>, 2> countdowns;

std::atomic<int>& CountdownOf(Resource resource) { return countdowns[static_cast<int>(resource)]; }

bool Refuses(Resource resource) {
  std::atomic<int>& countdown = CountdownOf(resource);
  int left = countdown.load(std::memory_order_relaxed);
  while (left > 0 && !countdown.compare_exchange_weak(left, left - 1)) {
  }
  return left == 1;
}

}  // namespace

FailNth::FailNth(Resource resource, int n) : resource_(resource) { CountdownOf(resource) = n + 1; }

FailNth::~FailNth() { CountdownOf(resource_) = 0; }

bool FailNth::struck() const { return CountdownOf(resource_) == 0; }

extern "C" {

decltype(MMemAlloc) __real_MMemAlloc;
void* __wrap_MMemAlloc(MemoryContext context, int32_t size) {
  return Refuses(Resource::kPlatformMemory) ? nullptr : __real_MMemAlloc(context, size);
}

decltype(pthread_create) __real_pthread_create;
int __wrap_pthread_create(pthread_t* id, const pthread_attr_t* attributes, void* (*routine)(void*),
                          void* argument) {
  return Refuses(Resource::kThread) ? EAGAIN
                                    : __real_pthread_create(id, attributes, routine, argument);
}
}

}  // namespace nimbrel::test
