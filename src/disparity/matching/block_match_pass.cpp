/*
 * Turns a rectified pair into a byte disparity map with its confidence, and measures the result.
 * The right picture is moved so that negative disparities can be searched; the matcher's
 * fixed-point output then becomes bytes, loses its rare values and is inverted. These steps edit
 * the workspace's planes in place, and the inversion has to come last because the clean-up expects
 * bytes that rise with the disparity. The leftmost columns stay out of the histogram and are
 * judged at the end.
 */
#include "disparity/matching/block_match_pass.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <numeric>
#include <vector>

#include "disparity/matching/rare_values.h"
#include "disparity/matching/stereo_bm.h"

namespace nimbrel::disparity {
namespace {

constexpr int kSmallestShifted = 15;  // Where the shift puts the range's lower end.
constexpr int kMaxShift = 60;
constexpr int kHeadroom = 8;  // Disparities searched beyond the range's upper end, at least.
constexpr int kDisparityStep = 16;
constexpr int kMinDisparities = 32;
constexpr int kMaxDisparities = 128;

constexpr int kCleanUpBands = 4;
constexpr int kByteRange = 255;

// A match that lay at x - d is found at x - d - shift afterwards, so its disparity reads d +
// shift. The last columns have no source and repeat the row's end pixel. `shift` must not exceed
// the width.
void ShiftLeft(ConstView8 src, int shift, Plane8& dst) {
  dst.Resize(src.size());
  for (int y = 0; y < src.height; ++y) {
    std::ranges::copy(src.row(y).subspan(shift), dst.row(y).begin());
    std::ranges::fill(dst.row(y).last(shift), src.row(y).back());
  }
}

StereoBM& MatcherFor(ParallelEngine* pool, int numDisparities, BlockMatchWorkspace& workspace) {
  // A kept matcher serves as long as the pool is the same. The settings below are written every
  // time, since it may still hold another shot's number of disparities.
  if (!workspace.matcher || workspace.matcher->pool() != pool) {
    workspace.matcher = StereoBM::create(pool, numDisparities, /*blockSize=*/15);
  }
  StereoBM& matcher = *workspace.matcher;
  matcher.setPreFilterCap(31);
  matcher.setMinDisparity(0);
  matcher.setNumDisparities(numDisparities);
  matcher.setTextureThreshold(10);
  matcher.setUniquenessRatio(25);
  matcher.setSpeckleWindowSize(64);
  matcher.setSpeckleRange(2 * kDisparityScale);
  matcher.setDisp12MaxDiff(1);
  return matcher;
}

// The byte of every raw disparity. The shift is in pixels and the rest is not, but stored maps
// are read back the same way.
std::vector<uint8_t> ByteTable(SearchRange search) {
  // With 64 disparities and a shift of 25, raw 512 scales to 128 and is stored as 104. Raw values
  // up to 98 clamp to 0 and read as no disparity.
  const int rawRange = search.numDisparities * kDisparityScale;
  std::vector<uint8_t> table(rawRange);
  for (int raw = 0; raw < rawRange; ++raw) {
    const int scaled = (raw * kByteRange + rawRange / 2) / rawRange;
    table[raw] = std::clamp(scaled + 1 - search.shift, 0, kByteRange);
  }
  return table;
}

// Takes a byte from before the inversion. With 64 disparities and a shift of 25, byte 104 gives
// 128 * 64 / 255 = 32, and 7 once the shift is taken off.
int PixelsOfByte(int value, SearchRange search) {
  return (value + search.shift - 1) * search.numDisparities / kByteRange - search.shift;
}

struct BandCensus {
  ValueHistogram histogram{};
  uint32_t unmatched = 0;  // Also counted in bin 0.
};

void ConvertRow(const int16_t* raw, const uint8_t* byteOf, int border, int width, uint8_t* out,
                int32_t* __restrict confidence, BandCensus& census) {
  for (int x = 0; x < border; ++x) {
    // A candidate may lie before the first column: at x = 10 a disparity of 11 pixels points to
    // column -1 and is dropped.
    const bool landsInPicture = raw[x] >= 0 && raw[x] >> kDisparityBits <= x;
    out[x] = landsInPicture ? byteOf[raw[x]] : 0;
  }
  uint32_t unmatched = 0;
  for (int x = border; x < width; ++x) {
    if (raw[x] < 0) {
      out[x] = 0;
      ++unmatched;
    } else {
      // A matched pixel can still get byte 0 here; it then counts in bin 0 but not in `unmatched`.
      const uint8_t value = byteOf[raw[x]];
      out[x] = value;
      ++census.histogram[value];
    }
  }
  census.histogram[0] += unmatched;
  census.unmatched += unmatched;
  for (int x = 0; x < width; ++x) confidence[x] = out[x] != 0 ? confidence[x] : 0;
}

// The smallest and largest non-zero byte.
struct ByteRange {
  int min;
  int max;

  bool empty() const { return max == 0; }
};

// Turns every non-zero byte v into 255 - v, and gives the range that they had before.
ByteRange Invert(View8 map) {
  uint8_t min = kByteRange;
  uint8_t max = 0;
  for (int y = 0; y < map.height; ++y) {
    uint8_t* const row = map.rowData(y);
    for (int x = 0; x < map.width; ++x) {
      const uint8_t value = row[x];
      // A zero counts as 255, so it cannot lower the minimum, and 255 - 255 below makes it 0
      // again.
      const uint8_t zeroAsLargest = value | -static_cast<uint8_t>(value == 0);
      min = std::min(min, zeroAsLargest);
      max = std::max(max, value);
      row[x] = kByteRange - zeroAsLargest;
    }
  }
  return {min, max};
}

void EraseOutside(int min, int max, View8 map, PlaneView<int32_t> confidence) {
  for (int y = 0; y < map.height; ++y) {
    for (int x = 0; x < map.width; ++x) {
      uint8_t& value = map.at(x, y);
      if (value == 0 || (value >= min && value <= max)) continue;
      value = 0;
      confidence.at(x, y) = 0;
    }
  }
}

// Gives the map its stored sense, in which smaller is nearer, and measures it. The left border,
// whose candidates are partly mirrored, keeps only values that the rest of the map spans.
void Finish(View8 map, PlaneView<int32_t> confidence, SearchRange search,
            BlockMatchSummary& summary) {
  const Rect border = {0, 0, search.numDisparities, map.height};
  const ByteRange inner = Invert(map.Crop({border.right, 0, map.width, map.height}));
  const ByteRange outer = Invert(map.Crop(border));
  // Inverting swaps the ends: inner bytes from 40 to 200 are stored as 55 to 215. Without an inner
  // value the limits are 256 and 0, which no byte meets, so EraseOutside clears the whole border.
  summary.maxStored = inner.empty() ? 0 : kByteRange - inner.min;
  summary.minStored = inner.empty() ? kByteRange + 1 : kByteRange - inner.max;
  if (!inner.empty() || !outer.empty()) {
    summary.hi = PixelsOfByte(std::max(inner.max, outer.max), search);
    summary.lo = PixelsOfByte(std::min(inner.min, outer.min), search);
  }
  EraseOutside(summary.minStored, summary.maxStored, map.Crop(border), confidence.Crop(border));
}

}  // namespace

SearchRange SearchRangeFor(DisparityRange range) {
  // A lower end of -10 gives a shift of 25; below -45 the cap of 60 takes over.
  const auto shift = std::clamp<int64_t>(kSmallestShifted - int64_t{range.min}, 0, kMaxShift);
  // With a shift of 25 and an upper end of 20, (25 + 20 + 8) / 16 + 1 is 4, so 64 disparities are
  // searched.
  const int64_t steps = (shift + range.max + kHeadroom) / kDisparityStep + 1;
  const auto count = std::clamp<int64_t>(steps * kDisparityStep, kMinDisparities, kMaxDisparities);
  return {static_cast<int>(count), static_cast<int>(shift)};
}

void BlockMatch_ConvertAndClean(ParallelEngine* pool, int bands, ConstView<int16_t> raw, View8 out,
                                PlaneView<int32_t> confidence, SearchRange search, Census census) {
  bands = pool ? std::clamp(bands, 1, kMaxBands) : 1;
  const int border = std::min(search.numDisparities, raw.width);
  const std::vector<uint8_t> byteOf = ByteTable(search);
  std::vector<BandCensus> counted(bands);
  ForBands(pool, bands, raw.height, [&](Rows rows) {
    BandCensus own;
    for (int y : rows) {
      ConvertRow(raw.rowData(y), byteOf.data(), border, raw.width, out.rowData(y),
                 confidence.rowData(y), own);
    }
    counted[rows.band] = own;
  });

  const bool allPixels = census == Census::kAllPixels;
  ValueHistogram histogram{};
  for (const BandCensus& band : counted) {
    std::ranges::transform(histogram, band.histogram, histogram.begin(), std::plus());
    // Bin 0 keeps the matched pixels whose byte came out as 0.
    if (!allPixels) histogram[0] -= band.unmatched;
  }
  const uint32_t total = std::reduce(histogram.begin() + (allPixels ? 1 : 0), histogram.end());
  const ValueMask rare = BlockMatch_MarkRareRuns(histogram, total, allPixels ? 127 : 128);
  if (rare == ValueMask{}) return;

  // This needs a second round over the rows, because what is rare depends on the merged histogram
  // of all bands.
  ForBands(pool, bands, raw.height, [&](Rows rows) {
    const Rect area = {border, rows.top, raw.width, rows.bottom};
    BlockMatch_ReplaceRareValues(out.Crop(area), confidence.Crop(area), histogram, rare);
  });
}

Status BlockMatch_Pass(ParallelEngine* pool, ConstView8 left, ConstView8 right,
                       DisparityRange range, BlockMatchSummary& summary,
                       BlockMatchWorkspace& workspace) {
  assert(left.size() == right.size());
  const SearchRange search = SearchRangeFor(range);
  summary = {.numDisparities = search.numDisparities, .shift = search.shift};
  // The shift can exceed the search: a range of -45 to -40 gives a shift of 60 but 32 disparities.
  // ShiftLeft relies on the one bound and the crops in Finish on the other.
  if (left.empty() || left.width <= std::max(search.numDisparities, search.shift)) {
    return Status::kBadState;
  }

  workspace.raw.Resize(left.size());
  workspace.disparity.Resize(left.size());
  workspace.confidence.Resize(left.size());
  ShiftLeft(right, search.shift, workspace.shiftedRight);
  MatcherFor(pool, search.numDisparities, workspace)
      .compute(left, workspace.shiftedRight, workspace.raw.view(), workspace.confidence);
  BlockMatch_ConvertAndClean(pool, kCleanUpBands, workspace.raw, workspace.disparity,
                             workspace.confidence, search,
                             pool ? Census::kMatched : Census::kAllPixels);
  Finish(workspace.disparity, workspace.confidence, search, summary);
  return Status::kOk;
}

}  // namespace nimbrel::disparity
