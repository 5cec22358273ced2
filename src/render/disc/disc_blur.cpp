/*
 * Blurs each pixel with a disc whose radius follows from its level, as a weighted mean read from
 * integral images. Each band builds its own integrals. Then, row by row, a radius is chosen for
 * every pixel and the pixels are blurred kDiscLanes at a time, by adding up the rectangles that
 * make up a disc. Luma may blend two neighbouring discs, while chroma uses whole radii only. The
 * flat mask has to be made from the same levels beforehand, as it tells where neighbouring pixels
 * may share a radius.
 */
#include "render/disc/disc_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/numeric.h"
#include "base/simd.h"
#include "render/disc/integrals.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

constexpr int kFlatGroup = 4;  // Luma pixels for each byte of the flat mask.

// Radii are in Q14. A fraction blends the two discs on either side.
constexpr int kRadiusBits = 14;
constexpr int kUnitRadius = 1 << kRadiusBits;
// Clears the 14 fraction bits: 2.5, stored as 40960, becomes 32768, which is 2.
constexpr int32_t WholeRadius(int32_t radius) { return radius & -kUnitRadius; }

using RadiusTable = std::array<int32_t, 256>;

// The radius of each level when the range is cut into `steps`.
RadiusTable RadiiOfLevels(BlurRange range, int steps, int largestRadius) {
  const float perLevel = 1.0f / range.Step(steps);
  RadiusTable radii;
  for (int level = 0; level < 256; ++level) {
    const float radius = perLevel * static_cast<float>(level - range.levelStart);
    radii[level] = static_cast<int32_t>(std::clamp<float>(radius, 0, largestRadius) * kUnitRadius);
  }
  return radii;
}

// Groups share a disc only in pairs, and not in the odd end of a row.
bool IsFlatPair(ConstView8 flatMask, int pair, int y) {
  // A row of 20 levels has 5 groups, so pair 2 lacks its second group and pixels 16 to 19 are
  // treated one by one.
  if (2 * pair + 1 >= flatMask.width) return false;
  const uint8_t* const groups = flatMask.rowData(y) + 2 * pair;
  return (groups[0] | groups[1]) == 0;
}

// A radius keeps its fraction only where the mix mask is set; elsewhere it is cut to a whole one,
// so that a single disc is enough. In a flat pair, each group of four takes the level of its first
// pixel, looks at the mix mask only at its two ends, and drops a radius below 1 to 0.
void ChooseLumaRadii(DiscChoice choice, const RadiusTable& table, const uint8_t* mix, int y,
                     int32_t* radii) {
  const uint8_t* const levels = choice.levels.rowData(y);
  const int width = choice.levels.width;
  for (int left = 0; left < width; left += 2 * kFlatGroup) {
    if (IsFlatPair(choice.flatMask, left / (2 * kFlatGroup), y)) {
      for (const int x : {left, left + kFlatGroup}) {
        const int32_t radius = table[levels[x]];
        const bool blends = radius >= kUnitRadius && (mix[x] | mix[x + kFlatGroup - 1]) != 0;
        std::fill_n(radii + x, kFlatGroup, blends ? radius : WholeRadius(radius));
      }
    } else {
      for (int x = left; x < std::min(left + 2 * kFlatGroup, width); ++x) {
        radii[x] = mix[x] != 0 ? table[levels[x]] : WholeRadius(table[levels[x]]);
      }
    }
  }
}

// A chroma pixel follows the first of its four luma pixels.
void ChooseChromaRadii(DiscChoice choice, const RadiusTable& table, int y, int32_t* radii) {
  const uint8_t* const levels = choice.levels.rowData(2 * y);
  const int width = choice.levels.width / 2;
  for (int left = 0; left < width; left += kFlatGroup) {
    // Four chroma pixels span one pair of luma groups. In a flat pair x is rounded down to even,
    // so x = 5 reads the level at column 8; otherwise it reads column 10.
    const int sharing = IsFlatPair(choice.flatMask, left / kFlatGroup, 2 * y) ? ~1 : ~0;
    for (int x = left; x < std::min(left + kFlatGroup, width); ++x) {
      radii[x] = WholeRadius(table[levels[2 * (x & sharing)]]);
    }
  }
}

// One value for each of kDiscLanes neighbouring pixels.
using Lanes = std::array<cv::v_int32x4, kDiscLanes / 4>;

// The integrals are unsigned but are read as signed values. Differences of corners come out right
// even after the running sums have wrapped, provided the rectangle's own sum fits.
Lanes LoadLanes(const void* from) {
  const auto* const values = static_cast<const int32_t*>(from);
  return {cv::v_load(values), cv::v_load(values + 4)};
}

// a / b rounded down, for quotients as small as a pixel: the nearest integer is that or one more.
// Doubles would not do, because OpenCV 4.6 converts them inexactly on NEON.
cv::v_int32x4 Quotient(cv::v_int32x4 a, cv::v_int32x4 b) {
  const cv::v_int32x4 nearest = cv::v_round(cv::v_cvt_f32(a) / cv::v_cvt_f32(b));
  // The shift gives -1 where rounding went up, otherwise 0. 11 / 4 rounds to 3, the remainder 11 -
  // 12 is negative, and the result is 2; 9 / 4 rounds to 2 and stays.
  return nearest + ((a - nearest * b) >> 31);
}

// A rectangle's corners as offsets into the integrals.
struct Corners {
  ptrdiff_t topLeft, topRight, bottomLeft, bottomRight;
};
using DiscOffsets = std::vector<Corners>;

// Indexed by whole radius, like the bank. The offsets depend on the stride of the integrals, so
// they are valid only for integrals with that same stride.
std::vector<DiscOffsets> OffsetsOf(const DiscBank& bank, ptrdiff_t stride) {
  std::vector<DiscOffsets> offsets(bank.size());
  for (size_t radius = 0; radius < bank.size(); ++radius) {
    offsets[radius].reserve(bank[radius].rects.size());
    for (const Rect& rect : bank[radius].rects) {
      const ptrdiff_t top = rect.top * stride;
      const ptrdiff_t bottom = rect.bottom * stride;
      offsets[radius].push_back(
          {top + rect.left, top + rect.right, bottom + rect.left, bottom + rect.right});
    }
  }
  return offsets;
}

// The weighted means of one disc around the pixels whose weight entries start at `at`.
template <int kChannels>
std::array<Lanes, kChannels> DiscMeans(const uint32_t* at, int segment, const DiscOffsets& disc) {
  std::array<Lanes, 1 + kChannels> sums;
  for (Lanes& lanes : sums) lanes.fill(cv::v_setzero_s32());
  for (const Corners& corners : disc) {
    for (int part = 0; part <= kChannels; ++part) {
      // A row of the integrals holds one segment for the weights, followed by one for each channel
      // of weighted pixels. The same corner offsets therefore serve all of them.
      const uint32_t* const entries = at + part * segment;
      const Lanes a = LoadLanes(entries + corners.topLeft);
      const Lanes b = LoadLanes(entries + corners.topRight);
      const Lanes c = LoadLanes(entries + corners.bottomLeft);
      const Lanes d = LoadLanes(entries + corners.bottomRight);
      for (size_t i = 0; i < a.size(); ++i) sums[part][i] += (d[i] - c[i]) - (b[i] - a[i]);
    }
  }

  std::array<Lanes, kChannels> means;
  for (size_t i = 0; i < sums[0].size(); ++i) {
    const cv::v_int32x4 weight = cv::v_max(sums[0][i], cv::v_setall_s32(1));  // 0 past the row.
    // Luma is rounded down and chroma to the nearest: a sum of 11 over a weight of 4 gives 2 for
    // luma, but (11 + 2) / 4 = 3 for chroma.
    const cv::v_int32x4 rounding = kChannels == 1 ? cv::v_setzero_s32() : weight >> 1;
    for (int c = 0; c < kChannels; ++c) means[c][i] = Quotient(sums[1 + c][i] + rounding, weight);
  }
  return means;
}

// Blurs kDiscLanes pixels, each with its own radius. Most often one disc serves them all.
template <int kChannels>
void BlurLanes(const uint32_t* at, int segment, const std::vector<DiscOffsets>& discs,
               const Lanes& radii, uint8_t* out) {
  const int smallest = cv::v_reduce_min(cv::v_min(radii[0], radii[1]));
  const int largest = cv::v_reduce_max(cv::v_max(radii[0], radii[1]));
  const cv::v_int32x4 zero = cv::v_setzero_s32();

  std::array<Lanes, kChannels> blend;
  for (Lanes& lanes : blend) lanes.fill(zero);
  // Visits each whole radius from just below the smallest to the first that reaches the largest. A
  // whole radius uses one disc, a fractional one two, so with clamped radii the index does not
  // pass the largest disc.
  for (int disc = WholeRadius(smallest); disc < largest + kUnitRadius; disc += kUnitRadius) {
    Lanes shares;
    for (size_t i = 0; i < shares.size(); ++i) {
      const auto distance = cv::v_reinterpret_as_s32(cv::v_abs(radii[i] - cv::v_setall_s32(disc)));
      // The share falls linearly with distance, and a lane's shares add up to kUnitRadius. Radius
      // 2.25 is 36864: disc 2 gets 12288 and disc 3 gets 4096.
      shares[i] = cv::v_max(cv::v_setall_s32(kUnitRadius) - distance, zero);
    }
    // Between lanes with very different radii lie discs that none of them needs. With radii 1 and
    // 5 only, discs 2 to 4 are skipped before their costly sums.
    if (!cv::v_check_any((shares[0] | shares[1]) > zero)) continue;
    const auto means = DiscMeans<kChannels>(at, segment, discs[disc >> kRadiusBits]);
    for (int c = 0; c < kChannels; ++c) {
      for (size_t i = 0; i < shares.size(); ++i) blend[c][i] += shares[i] * means[c][i];
    }
  }

  const auto channel = [&](int c) {
    return cv::v_rshr_pack_u<kRadiusBits>(blend[c][0], blend[c][1]);
  };
  if constexpr (kChannels == 1) {
    cv::v_pack_store(out, channel(0));
  } else {
    // The second channel goes into the high byte of each 16-bit lane, which places it after the
    // first in memory.
    cv::v_store(out, cv::v_reinterpret_as_u8(channel(0) | (channel(1) << 8)));
  }
}

// chooseRadii(y, radii) names the radius of every pixel of a row.
template <typename Pixel>
void DiscBlur(ParallelEngine* pool, ConstView<Pixel> src, ConstView<int16_t> weights,
              const DiscBank& bank, FunctionRef<void(int, int32_t*)> chooseRadii,
              PlaneView<Pixel> dst) {
  constexpr int kChannels = sizeof(Pixel);
  const int paddedWidth = RoundUpTo(src.width, kDiscLanes);
  ForBands(pool, kFineBands, src.height, [&](Rows rows) {
    DiscIntegrals integrals;
    Bokeh_BuildIntegrals(src, weights, rows, LargestRadius(bank), integrals);
    const std::vector<DiscOffsets> discs = OffsetsOf(bank, integrals.stride());
    // chooseRadii fills only the real pixels. The padding keeps radius 0, which is a valid disc.
    Buffer<int32_t> radii(paddedWidth, 0);
    Buffer<uint8_t> blurred(paddedWidth * kChannels);

    for (int y : rows) {
      chooseRadii(y, radii.data());
      const uint32_t* const entries = integrals.RowAt(y);
      for (int x = 0; x < paddedWidth; x += kDiscLanes) {
        BlurLanes<kChannels>(entries + x, integrals.segment, discs, LoadLanes(&radii[x]),
                             &blurred[x * kChannels]);
      }
      // The last block may extend past the row, so each row is blurred into a buffer and only its
      // real width is copied.
      std::memcpy(dst.rowData(y), blurred.data(), src.width * sizeof(Pixel));
    }
  });
}

// 0 means flat: no level in the group is 2 or more away from the rounded mean. 10, 10, 11, 12 have
// mean 11 and are flat; 10, 10, 10, 13 also have mean 11, but 13 is 2 above it, which gives 255.
void FlatMaskRow(const uint8_t* levels, uint8_t* mask, int groups) {
  for (int i = 0; i < groups; ++i) {
    const uint8_t* const group = levels + i * kFlatGroup;
    const uint8_t mean = (group[0] + group[1] + group[2] + group[3] + 2) >> 2;
    const uint8_t above =
        std::max(std::max(group[0], group[1]), std::max(group[2], group[3])) - mean;
    const uint8_t below =
        mean - std::min(std::min(group[0], group[1]), std::min(group[2], group[3]));
    mask[i] = std::max(above, below) < 2 ? 0 : 255;
  }
}

}  // namespace

void Bokeh_FlatMask(ParallelEngine* pool, ConstView8 levels, Plane8& flatMask) {
  // Up to three levels at the end of a row belong to no group; IsFlatPair keeps the radius choice
  // from looking for them.
  flatMask.Resize({levels.width / kFlatGroup, levels.height});
  ForBands(pool, kBands, flatMask.height(), [&](Rows rows) {
    for (int y : rows) FlatMaskRow(levels.rowData(y), flatMask.row(y).data(), flatMask.width());
  });
}

int MaxDiscWeight(const DiscBank& bank) {
  // Bounds the weights so that the largest disc over pixels of 255 still sums within an int32. For
  // an area of 1000 the limit is 8421. It relies on the last disc of the bank having the largest
  // area.
  return std::numeric_limits<int32_t>::max() / (255 * bank.back().area);
}

void Bokeh_DiscBlurLuma(ParallelEngine* pool, ConstView8 luma, ConstView<int16_t> weights,
                        const DiscBank& bank, const DiscChoice& choice, ConstView8 mixMask,
                        View8 dst) {
  const RadiusTable table = RadiiOfLevels(choice.range, LargestRadius(bank), LargestRadius(bank));
  const auto chooseRadii = [&](int y, int32_t* radii) {
    ChooseLumaRadii(choice, table, mixMask.rowData(y), y, radii);
  };
  DiscBlur(pool, luma, weights, bank, chooseRadii, dst);
}

void Bokeh_DiscBlurChroma(ParallelEngine* pool, ConstView<Pair8> chroma, ConstView<int16_t> weights,
                          const DiscBank& bank, const DiscChoice& choice, PlaneView<Pair8> dst) {
  // With one more step, the largest disc comes into use before the end of the range.
  const RadiusTable table =
      RadiiOfLevels(choice.range, LargestRadius(bank) + 1, LargestRadius(bank));
  // The table is only read once it is built, so all bands can share it.
  const auto chooseRadii = [&](int y, int32_t* radii) {
    ChooseChromaRadii(choice, table, y, radii);
  };
  DiscBlur(pool, chroma, weights, bank, chooseRadii, dst);
}

}  // namespace nimbrel::render
