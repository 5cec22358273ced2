/*
 * Cuts a range into chunks that meet without gap or overlap, and hands each to ForTasks as one
 * task.
 */
#include "parallel/parallel_for.h"

#include <algorithm>
#include <cmath>

#include "parallel/bands.h"

namespace nimbrel {

void ParallelEngine_For(ParallelEngine* pool, const cv::Range& range,
                        const cv::ParallelLoopBody& body, double stripes) {
  constexpr long kMaxChunks = 16;
  if (pool == nullptr) return body(range);
  const int64_t length = range.size();
  if (length < 1) return;

  const double wanted = stripes > 0 ? std::clamp<double>(stripes, 1, length) : length;
  const int chunks = static_cast<int>(std::min(std::lrint(wanted), kMaxChunks));
  // Rounds to the nearest boundary: length 10 in 4 chunks gives 0, 3, 5, 8, 10. The product is
  // 64-bit, so a long range does not overflow.
  const auto bound = [&](int i) {
    return range.start + static_cast<int>((i * length + chunks / 2) / chunks);
  };
  ForTasks(pool, chunks, [&](int i) { body(cv::Range(bound(i), bound(i + 1))); });
}

}  // namespace nimbrel
