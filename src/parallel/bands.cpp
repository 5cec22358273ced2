#include "parallel/bands.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <exception>

#include "parallel/parallel_engine.h"

namespace nimbrel {

void ForTasks(ParallelEngine* pool, int count, FunctionRef<void(int)> body) {
  assert(count <= kMaxBands);
  if (count == 1) pool = nullptr;  // Handing over a single task only costs time.

  std::array<int32_t, kMaxBands> ids;
  for (int i = 0; i < count; ++i) ids[i] = ParallelEngine_Submit(pool, [&body, i] { body(i); });

  // The tasks refer to the caller's stack, so no exception may leave before all have ended.
  std::exception_ptr firstError;
  for (int i = 0; i < count; ++i) {
    try {
      if (ids[i] < 0) {
        body(i);
      } else {
        ParallelEngine_Wait(pool, ids[i]);
      }
    } catch (...) {
      if (!firstError) firstError = std::current_exception();
    }
  }
  if (firstError) std::rethrow_exception(firstError);
}

void ForBands(ParallelEngine* pool, Bands bands, int rows, FunctionRef<void(Rows)> body) {
  if (rows < 1) return;
  const int count = std::clamp(bands.count, 1, kMaxBands);
  const int height = rows / count / bands.multiple * bands.multiple;
  if (height == 0) return body({0, rows, count - 1});
  ForTasks(pool, count, [&](int band) {
    body({band * height, band == count - 1 ? rows : (band + 1) * height, band});
  });
}

}  // namespace nimbrel
