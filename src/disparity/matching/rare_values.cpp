#include "disparity/matching/rare_values.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace nimbrel::disparity {
namespace {

constexpr int kBins = 256;
constexpr int kLastDownwardStart = 129;

constexpr float kEraseShare = 0.002f;
constexpr uint32_t kMinEraseWeight = 4;
constexpr float kReplaceShare = 0.01f;
constexpr uint32_t kMinReplaceWeight = 200;

// The windows that are tried in turn reach 32, 36, ... 60 pixels.
constexpr int kFirstRadius = 32;
constexpr int kRadiusStep = 4;
constexpr int kWindowCount = 8;

Rect Intersection(Rect a, Rect b) {
  const Rect common = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                       std::min(a.bottom, b.bottom)};
  return common.empty() ? Rect{} : common;
}

// The histogram of a rectangle of the map. Rare pixels come in clumps, so it usually gets to the
// next rectangle by counting only what differs.
class WindowHistogram {
 public:
  // `other` is a second histogram to start from, if that is less work.
  void MoveTo(ConstView8 map, Rect window, const WindowHistogram& other) {
    if (other.PixelsToCount(window) < PixelsToCount(window)) *this = other;
    const Rect kept = Intersection(window_, window);
    CountAround(map, window_, kept, -1);
    CountAround(map, window, kept, 1);
    window_ = window;
  }

  void NoteChange(Point pixel, uint8_t from, uint8_t to) {
    if (!window_.Contains(pixel)) return;
    --counts_[0][from];
    ++counts_[0][to];
  }

  // The lowest of the most frequent values from 1 to end - 1; 0 when there are none.
  int MostFrequentBelow(int end) const {
    int best = 0;  // The count, and below it a byte that ranks lower values higher.
    for (int value = 1; value < end; ++value) {
      const int count =
          counts_[0][value] + counts_[1][value] + counts_[2][value] + counts_[3][value];
      best = std::max(best, count * kBins + (kBins - 1 - value));
    }
    return best < kBins ? 0 : kBins - 1 - best % kBins;
  }

 private:
  int64_t PixelsToCount(Rect window) const {
    return window.size().area() + window_.size().area() -
           2 * Intersection(window_, window).size().area();
  }

  void CountAround(ConstView8 map, Rect area, Rect hole, int sign) {
    if (hole.empty()) return Count(map.Crop(area), sign);
    Count(map.Crop({area.left, area.top, area.right, hole.top}), sign);
    Count(map.Crop({area.left, hole.top, hole.left, hole.bottom}), sign);
    Count(map.Crop({hole.right, hole.top, area.right, hole.bottom}), sign);
    Count(map.Crop({area.left, hole.bottom, area.right, area.bottom}), sign);
  }

  void Count(ConstView8 pixels, int sign) {
    int y = 0;
    for (; y + kTallies <= pixels.height; y += kTallies) {
      const uint8_t* const rows = pixels.rowData(y);
      for (int x = 0; x < pixels.width; ++x) {
        for (int i = 0; i < kTallies; ++i) counts_[i][rows[i * pixels.pitch + x]] += sign;
      }
    }
    for (; y < pixels.height; ++y) {
      for (uint8_t value : pixels.row(y)) counts_[0][value] += sign;
    }
  }

  // Neighbours are mostly equal, and each addition to one counter would wait for the last.
  static constexpr int kTallies = 4;

  Rect window_;
  std::array<std::array<int32_t, kBins>, kTallies> counts_{};
};

class Surroundings {
 public:
  Surroundings(View8 map, const ValueMask& rare) : map_(map), rare_(rare) {}

  // The dominant value around `pixel`, or the dominant one below it when that is rare itself.
  std::optional<uint8_t> CommonValueAround(Point pixel) {
    static constexpr WindowHistogram kEmpty;
    const WindowHistogram* smaller = &kEmpty;
    int radius = kFirstRadius;
    for (WindowHistogram& window : windows_) {
      const Rect area = {pixel.x - radius, pixel.y - radius, pixel.x + radius, pixel.y + radius};
      window.MoveTo(map_, area.ClippedTo(map_.size()), *smaller);
      const int dominant = window.MostFrequentBelow(kBins);
      if (IsCommon(dominant)) return dominant;
      if (const int lower = window.MostFrequentBelow(dominant); IsCommon(lower)) return lower;
      smaller = &window;
      radius += kRadiusStep;
    }
    return std::nullopt;
  }

  void Set(Point pixel, uint8_t value) {
    uint8_t& stored = map_.at(pixel.x, pixel.y);
    for (WindowHistogram& window : windows_) window.NoteChange(pixel, stored, value);
    stored = value;
  }

 private:
  bool IsCommon(int value) const { return value != 0 && !rare_[value]; }

  View8 map_;
  const ValueMask& rare_;
  std::vector<WindowHistogram> windows_{kWindowCount};
};

}  // namespace

ValueMask BlockMatch_MarkRareRuns(ValueHistogram& histogram, uint32_t total, int lastUpwardStart) {
  const auto share = [&](float part) { return static_cast<uint32_t>(total * part); };
  const uint32_t eraseBelow = std::max(share(kEraseShare), kMinEraseWeight);
  const uint32_t replaceBelow = std::max(share(kReplaceShare), kMinReplaceWeight);

  ValueMask rare{};
  // Judges the run that starts at `bin`, if any, and gives the bin at which the scan goes on.
  const auto judgeRun = [&](int bin, int direction) {
    int end = bin;
    uint32_t weight = 0;
    for (; end >= 0 && end < kBins && histogram[end] != 0; end += direction) {
      weight += histogram[end];
    }
    for (; bin != end && weight < replaceBelow; bin += direction) {
      rare[bin] = true;
      if (weight < eraseBelow) histogram[bin] = 0;
    }
    return end + direction;
  };
  for (int bin = 1; bin <= lastUpwardStart;) bin = judgeRun(bin, 1);
  for (int bin = kBins - 1; bin >= kLastDownwardStart;) bin = judgeRun(bin, -1);
  return rare;
}

void BlockMatch_ReplaceRareValues(View8 map, PlaneView<int32_t> confidence,
                                  const ValueHistogram& histogram, const ValueMask& rare) {
  Surroundings surroundings(map, rare);
  for (int y = 0; y < map.height; ++y) {
    const uint8_t* const row = map.rowData(y);
    for (int x = 0; x < map.width; ++x) {
      if (!rare[row[x]]) [[likely]]
        continue;
      if (histogram[row[x]] == 0) {
        surroundings.Set({x, y}, 0);
        confidence.at(x, y) = 0;
      } else if (const auto common = surroundings.CommonValueAround({x, y})) {
        surroundings.Set({x, y}, *common);
      }
    }
  }
}

}  // namespace nimbrel::disparity
