// The inner loops of the correspondence search. Each runs over the candidates of one pixel, whose
// count is a multiple of 16: plain templates, and vector overloads for 16-bit sums. Sums are
// aligned to 16 bytes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "base/simd.h"

namespace nimbrel::disparity::sad {

// One left pixel, and the right pixels that its candidates stand for.
struct Comparison {
  uint8_t left;
  const uint8_t* right;
};

// The first and the last of a set of candidates.
struct Extent {
  int first;
  int last;
};

// Moves the sums of one window column down by a row.
template <typename Sum>
void SlideDown(Sum* __restrict column, Comparison entering, Comparison leaving, int count) {
  for (int d = 0; d < count; ++d) {
    column[d] +=
        std::abs(entering.left - entering.right[d]) - std::abs(leaving.left - leaving.right[d]);
  }
}

// Slides `column` down, and makes `window` the `previous` one with that column in place of
// `passed`. Gives the smallest of its sums.
template <typename Sum>
Sum SlideRight(Sum* __restrict window, const Sum* previous, Sum* column, const Sum* passed,
               Comparison entering, Comparison leaving, int count) {
  SlideDown(column, entering, leaving, count);
  Sum best = std::numeric_limits<Sum>::max();
  for (int d = 0; d < count; ++d) {
    window[d] = previous[d] + column[d] - passed[d];
    best = std::min(best, window[d]);
  }
  return best;
}

// The candidates whose sum is at most `limit`; there is at least one.
template <typename Sum>
Extent ExtentWithin(const Sum* window, Sum limit, int count) {
  Extent extent = {0, count - 1};
  while (window[extent.first] > limit) ++extent.first;
  while (window[extent.last] > limit) --extent.last;
  return extent;
}

// Prefiltered pixels are below 128, so their differences fit signed bytes.
inline cv::v_int8x16 Distances(Comparison pixels, int d) {
  const cv::v_uint8x16 difference =
      cv::v_sub_wrap(cv::v_load(pixels.right + d), cv::v_setall_u8(pixels.left));
#if CV_SSSE3
  return cv::v_int8x16(_mm_abs_epi8(difference.val));  // v_abs takes three instructions.
#else
  return cv::v_reinterpret_as_s8(cv::v_abs(cv::v_reinterpret_as_s8(difference)));
#endif
}

struct SixteenSums {
  cv::v_int16x8 low;
  cv::v_int16x8 high;
};

inline SixteenSums SlideDownSixteen(int16_t* column, Comparison entering, Comparison leaving,
                                    int d) {
  SixteenSums sums;
  cv::v_expand(cv::v_sub_wrap(Distances(entering, d), Distances(leaving, d)), sums.low, sums.high);
  sums.low = cv::v_add_wrap(sums.low, cv::v_load_aligned(column + d));
  sums.high = cv::v_add_wrap(sums.high, cv::v_load_aligned(column + d + 8));
  cv::v_store_aligned(column + d, sums.low);
  cv::v_store_aligned(column + d + 8, sums.high);
  return sums;
}

inline void SlideDown(int16_t* column, Comparison entering, Comparison leaving, int count) {
  for (int d = 0; d < count; d += 16) SlideDownSixteen(column, entering, leaving, d);
}

inline int16_t SmallestLane(cv::v_int16x8 sums) {
#if CV_SSE4_1
  return static_cast<int16_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(sums.val)));
#else
  return cv::v_reduce_min(sums);
#endif
}

inline int16_t SlideRight(int16_t* window, const int16_t* previous, int16_t* column,
                          const int16_t* passed, Comparison entering, Comparison leaving,
                          int count) {
  cv::v_int16x8 best = cv::v_setall_s16(std::numeric_limits<int16_t>::max());
  const auto slide = [&](int d, cv::v_int16x8 sums) {
    sums = cv::v_sub_wrap(sums, cv::v_load_aligned(passed + d));
    sums = cv::v_add_wrap(sums, cv::v_load_aligned(previous + d));
    cv::v_store_aligned(window + d, sums);
    return sums;
  };
  for (int d = 0; d < count; d += 16) {
    const SixteenSums sums = SlideDownSixteen(column, entering, leaving, d);
    best = cv::v_min(best, cv::v_min(slide(d, sums.low), slide(d + 8, sums.high)));
  }
  return SmallestLane(best);
}

// Bit d is set when candidate d's sum is at most `limit`, for up to 64 candidates.
inline uint64_t BitsWithin(const int16_t* window, cv::v_int16x8 limit, int count) {
  const auto above = [&](int d) { return cv::v_load_aligned(window + d) > limit; };
  uint64_t bits = count < 64 ? ~uint64_t{0} << count : 0;
  for (int d = 0; d < count; d += 16) {
    bits |= uint64_t{static_cast<uint32_t>(cv::v_signmask(cv::v_pack(above(d), above(d + 8))))}
            << d;
  }
  return ~bits;
}

inline Extent ExtentWithin(const int16_t* window, int16_t limit, int count) {
  const cv::v_int16x8 limits = cv::v_setall_s16(limit);
  Extent extent = {count, 0};
  for (int base = 0; base < count; base += 64) {
    const uint64_t bits = BitsWithin(window + base, limits, std::min(count - base, 64));
    if (bits == 0) continue;
    extent.first = std::min(extent.first, base + std::countr_zero(bits));
    extent.last = base + 63 - std::countl_zero(bits);
  }
  return extent;
}

}  // namespace nimbrel::disparity::sad
