#pragma once

#include <array>

#include "parallel/parallel_engine.h"

namespace nimbrel::test {

// A pool of four threads that all tests of a program share.
inline ParallelEngine* SharedPool() {
  static const PoolPtr pool = ParallelEngine_Create(4);
  return pool.get();
}

// for (ParallelEngine* pool : WithoutAndWithPool())
inline std::array<ParallelEngine*, 2> WithoutAndWithPool() { return {nullptr, SharedPool()}; }

}  // namespace nimbrel::test
