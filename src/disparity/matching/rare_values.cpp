#include "disparity/matching/rare_values.h"

#include <algorithm>
#include <optional>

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

// The histogram of a rectangle of the map. Rare pixels come in clumps, so it usually gets to the
// next rectangle by counting only the columns that differ.
class WindowHistogram {
 public:
  void MoveTo(ConstView8 map, Rect window) {
    const bool slides = window.top == window_.top && window.bottom == window_.bottom &&
                        window.left >= window_.left &&
                        2 * (window.left - window_.left) < window.width();
    if (slides) {
      Count(map.Crop({window_.left, window.top, window.left, window.bottom}), -1);
      Count(map.Crop({window_.right, window.top, window.right, window.bottom}), 1);
    } else {
      counts_.fill(0);
      Count(map.Crop(window), 1);
    }
    window_ = window;
  }

  void NoteChange(Point pixel, uint8_t from, uint8_t to) {
    if (!window_.Contains(pixel)) return;
    --counts_[from];
    ++counts_[to];
  }

  // The lowest of the most frequent values from 1 to end - 1; 0 when there are none.
  int MostFrequentBelow(int end) const {
    int16_t most = 0;
    for (int value = 1; value < end; ++value) most = std::max(most, counts_[value]);
    if (most == 0) return 0;
    return static_cast<int>(std::find(counts_.begin() + 1, counts_.end(), most) - counts_.begin());
  }

 private:
  void Count(ConstView8 pixels, int16_t sign) {
    for (int y = 0; y < pixels.height; ++y) {
      for (uint8_t value : pixels.row(y)) counts_[value] += sign;
    }
  }

  Rect window_;
  std::array<int16_t, kBins> counts_{};  // The largest window has 120 x 120 pixels.
};

class Surroundings {
 public:
  Surroundings(View8 map, const ValueMask& rare) : map_(map), rare_(rare) {}

  // The dominant value around `pixel`, or the dominant one below it when that is rare itself.
  std::optional<uint8_t> CommonValueAround(Point pixel) {
    int radius = kFirstRadius;
    for (WindowHistogram& window : windows_) {
      const Rect area = {pixel.x - radius, pixel.y - radius, pixel.x + radius, pixel.y + radius};
      window.MoveTo(map_, area.ClippedTo(map_.size()));
      const int dominant = window.MostFrequentBelow(kBins);
      if (IsCommon(dominant)) return dominant;
      if (const int lower = window.MostFrequentBelow(dominant); IsCommon(lower)) return lower;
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
  std::array<WindowHistogram, kWindowCount> windows_;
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
