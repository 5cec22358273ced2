/*
 * Samples one destination row of a warp from a source plane. Walk splits the span into single
 * pixels, pairs and groups of eight, and hands each to a sampler's callbacks, which copy pixels,
 * blend four neighbours or pick chroma. Source positions come from TapAt in fixed point for all
 * samplers, so luma and chroma follow the same path. The luma samplers rely on the span keeping
 * its positions inside the readable area, while the chroma one clamps.
 */
#include "disparity/matching/warp_rows.h"

#include <algorithm>
#include <cstring>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::disparity {
namespace {

constexpr int kOne = 1 << kWarpFractionBits;
constexpr int kFractionMask = kOne - 1;
constexpr int kWeightBits = 2 * kWarpFractionBits;
constexpr int kHalfWeight = 1 << (kWeightBits - 1);
constexpr int kPairAlignment = 4;
constexpr int kGroup = 8;

// A source position: a pixel and the sixteenths beyond it.
struct Tap {
  int x, y;
  int fractionX, fractionY;
};

Displacement DisplacementAt(const WarpSpan& span, int x) {
  const int steps = x - span.begin;
  return {span.first.x + steps * span.step.x, span.first.y + steps * span.step.y};
}

Tap TapAt(const WarpSpan& span, int x) {
  const Displacement displacement = DisplacementAt(span, x);
  const int dx = static_cast<int>(displacement.x >> span.extraBits);
  const int dy = static_cast<int>(displacement.y >> span.extraBits);
  // The shift rounds down and the mask keeps the rest positive: a dx of -3 sixteenths is -1 pixel
  // plus 13 sixteenths.
  return {x + (dx >> kWarpFractionBits), span.y + (dy >> kWarpFractionBits), dx & kFractionMask,
          dy & kFractionMask};
}

// Visits a span's single pixels and pairs. Four pairs that read eight adjacent source pixels are
// first offered to `group`, which says whether it took them; under a mild warp nearly all do.
template <typename Single, typename Pair, typename Group>
void Walk(const WarpSpan& span, Single single, Pair pair, Group group) {
  // In the span 3..18, pixel 3 is single, 4 to 11 form a group, 12 and 14 begin pairs, and 16 and
  // 17 are single. The min covers a span that ends before its first multiple of 4, such as 5..7,
  // which is all singles.
  const int pairsBegin = std::min(RoundUpTo(span.begin, kPairAlignment), span.end);
  const int pairsEnd = span.end / kPairAlignment * kPairAlignment;
  int x = span.begin;
  for (; x < pairsBegin; ++x) single(x, TapAt(span, x));
  for (; x + kGroup <= pairsEnd; x += kGroup) {
    const Tap first = TapAt(span, x);
    const Tap last = TapAt(span, x + kGroup - 2);
    // The displacement changes evenly, so when the first and the fourth pair share its whole
    // pixels, the two pairs between them do too. Their fractions may still differ.
    if (last.x - first.x == kGroup - 2 && last.y == first.y && group(x, first)) continue;
    for (int i = 0; i < kGroup; i += 2) pair(x + i, TapAt(span, x + i));
  }
  for (; x < pairsEnd; x += 2) pair(x, TapAt(span, x));
  for (; x < span.end; ++x) single(x, TapAt(span, x));
}

// By value, so that the stores cannot alias the arguments.
template <typename T>
void NearestRow(WarpSource<T> src, WarpSpan span, T* dst) {
  // The fraction is dropped, so this takes the pixel at or before the position.
  const auto copy = [&](int x, Tap tap, int count) {
    std::memcpy(dst + x, src.at(tap.x, tap.y), count * sizeof(T));
    return true;
  };
  Walk(
      span, [&](int x, Tap tap) { copy(x, tap, 1); }, [&](int x, Tap tap) { copy(x, tap, 2); },
      [&](int x, Tap tap) { return copy(x, tap, kGroup); });
}

// The fractions of four pairs, each twice. They lie in the low 32 bits of a displacement.
cv::v_uint16x8 PairFractions(int64_t first, cv::v_uint32x4 pairSteps, int extraBits) {
  // Cutting off the upper half and wrapping around do no harm, as neither changes the low bits of
  // the sum.
  const cv::v_uint32x4 displacements = cv::v_setall_u32(static_cast<uint32_t>(first)) + pairSteps;
  const cv::v_uint32x4 fractions = (displacements >> extraBits) & cv::v_setall_u32(kFractionMask);
  return cv::v_reinterpret_as_u16(fractions | (fractions << 16));
}

cv::v_uint32x4 PairSteps(int64_t step) {
  const auto low = static_cast<uint32_t>(step);
  return {0, 2 * low, 4 * low, 6 * low};
}

// The result is in sixteenths. A second Mix of such results is in 1/256, which is why kWeightBits
// is twice the fraction's bits.
int Mix(int from, int to, int fraction) { return from * kOne + (to - from) * fraction; }

// A falling difference wraps, but the sum comes out right modulo 65536, and the true value fits:
// at most 255 * 256 = 65280 after two rounds, even with kHalfWeight added. From 200 to 100 at
// fraction 8 it is 3200 - 800 = 2400, or 150 * 16.
cv::v_uint16x8 Mix(cv::v_uint16x8 from, cv::v_uint16x8 to, cv::v_uint16x8 fraction) {
  return cv::v_add_wrap(from << kWarpFractionBits,
                        cv::v_mul_wrap(cv::v_sub_wrap(to, from), fraction));
}

void BilinearRow(WarpSource<uint8_t> src, WarpSpan span, uint8_t* dst) {
  const ptrdiff_t pitch = src.plane.pitch;
  const int lastColumn = src.readable.right - 1;
  const auto between = [&](int column, Tap tap) {
    const uint8_t* const upper = src.at(column, tap.y);
    return Mix(upper[0], upper[pitch], tap.fractionY);
  };
  const auto single = [&](int x, Tap tap) {
    dst[x] = Mix(between(tap.x, tap), between(tap.x + 1, tap), tap.fractionX) >> kWeightBits;
  };
  const auto pair = [&](int x, Tap tap) {
    // The second pixel borrows the first one's position, which can take it a column too far.
    const int left = between(tap.x, tap);
    const int middle = between(tap.x + 1, tap);
    const int right = between(std::min(tap.x + 2, lastColumn), tap);
    dst[x] = RoundShift(Mix(left, middle, tap.fractionX), kWeightBits);
    dst[x + 1] = RoundShift(Mix(middle, right, tap.fractionX), kWeightBits);
  };

  const cv::v_uint32x4 stepsX = PairSteps(span.step.x);
  const cv::v_uint32x4 stepsY = PairSteps(span.step.y);
  const auto group = [&](int x, Tap tap) {
    // The two calls of columns() together read tap.x to tap.x + 8, nine columns that must not pass
    // lastColumn. On false, Walk falls back to pairs, which clamp.
    if (tap.x + kGroup > lastColumn) return false;
    const Displacement displacement = DisplacementAt(span, x);
    const cv::v_uint16x8 fractionsX = PairFractions(displacement.x, stepsX, span.extraBits);
    const cv::v_uint16x8 fractionsY = PairFractions(displacement.y, stepsY, span.extraBits);
    const auto columns = [&](const uint8_t* upper) {
      return Mix(cv::v_load_expand(upper), cv::v_load_expand(upper + pitch), fractionsY);
    };
    const uint8_t* const upper = src.at(tap.x, tap.y);
    const cv::v_uint16x8 mixed = Mix(columns(upper), columns(upper + 1), fractionsX);
    cv::v_pack_store(dst + x, (mixed + cv::v_setall_u16(kHalfWeight)) >> kWeightBits);
    return true;
  };
  Walk(span, single, pair, group);
}

}  // namespace

void WarpRow_Nearest8(const WarpSource<uint8_t>& src, const WarpSpan& span, uint8_t* dstRow) {
  NearestRow(src, span, dstRow);
}

void WarpRow_Nearest32(const WarpSource<uint32_t>& src, const WarpSpan& span, uint32_t* dstRow) {
  NearestRow(src, span, dstRow);
}

void WarpRow_Bilinear8(const WarpSource<uint8_t>& src, const WarpSpan& span, uint8_t* dstRow) {
  BilinearRow(src, span, dstRow);
}

void WarpRow_Chroma(const WarpSource<Pair8>& src, const WarpSpan& span, std::span<Pair8> dstRow) {
  // Odd sizes and margins have luma pixels without chroma, on either side of the warp.
  const Rect& readable = src.readable;
  // Serves singles and pairs alike; two singles that share a chroma pixel both write it, and the
  // later one stays. An odd luma position goes to the next chroma column but the previous row: (7,
  // 7) reads (4, 3).
  const auto copy = [&](int x, Tap tap) {
    if (x / 2 >= std::ssize(dstRow)) return;
    dstRow[x / 2] = *src.at(std::clamp((tap.x + 1) >> 1, readable.left, readable.right - 1),
                            std::clamp(tap.y >> 1, readable.top, readable.bottom - 1));
  };
  // Refusing every group sends the aligned part through in pairs, one chroma pixel for each.
  Walk(span, copy, copy, [](int, Tap) { return false; });
}

}  // namespace nimbrel::disparity
