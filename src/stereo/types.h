// The small values that every part of the stereo matcher speaks in.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace nimbrel::stereo {

enum class Mode : int32_t {
  kVideo = 0,     // Small working images, and depth that is filtered over time.
  kDetailed = 1,  // Larger working images, each pair on its own.
};

// The software estimator searches on a grid of this many matching pixels a side.
constexpr int GridStep(Mode mode) { return mode == Mode::kVideo ? 2 : 3; }

// A degree code is 0, 1, 2 or 3 for a sensor that is turned by 0, 90, 180 or 270 degrees. After a
// quarter turn the cameras lie above each other and disparity runs along the columns.
constexpr bool IsQuarterTurn(int degree) { return degree == 1 || degree == 3; }

// At degree codes 1 and 2 the rectified pair lies so that nearer things have smaller disparities.
constexpr bool NearerIsSmaller(int degree) { return degree == 1 || degree == 2; }

// In pixels; both ends are included.
struct DisparityRange {
  int min = 0;
  int max = 0;

  constexpr int64_t span() const { return int64_t{max} - min; }
  constexpr int count() const { return max - min + 1; }

  friend bool operator==(DisparityRange, DisparityRange) = default;
};

// A search of `count` disparities into a range, along the disparity's axis of a sensor turned by
// `degree`. It begins at the range's near end, where a subject is, and goes as far as it can:
// - near end: the top of the range at degree codes 0 and 3, its bottom at 1 and 2;
// - cut: the `count` disparities of the range that lie nearest, or all of a range that has no more;
// - far end: where the cut ends, which is the range's own far end when the range fits.
struct SearchWindow {
  int degree = 0;
  DisparityRange range;
  int count = 0;  // At least 1.

  constexpr bool fits() const { return range.count() <= count; }
  constexpr int nearEnd() const { return NearerIsSmaller(degree) ? range.min : range.max; }
  constexpr int farEnd() const {
    if (fits()) return NearerIsSmaller(degree) ? range.max : range.min;
    return NearerIsSmaller(degree) ? range.min + count - 1 : range.max - count + 1;
  }
  constexpr DisparityRange cut() const {
    return {std::min(nearEnd(), farEnd()), std::max(nearEnd(), farEnd())};
  }
};

struct Scale {
  float x = 1;
  float y = 1;

  friend bool operator==(Scale, Scale) = default;
};

// How far the content of a picture has moved, in pixels.
struct Shift {
  float x = 0;
  float y = 0;

  float reach() const { return std::max(std::abs(x), std::abs(y)); }

  friend constexpr Shift operator+(Shift a, Shift b) { return {a.x + b.x, a.y + b.y}; }
  friend constexpr Shift operator-(Shift a, Shift b) { return {a.x - b.x, a.y - b.y}; }
  friend constexpr Shift operator*(Shift a, float n) { return {a.x * n, a.y * n}; }
  friend constexpr Shift operator/(Shift a, float n) { return {a.x / n, a.y / n}; }
  friend bool operator==(Shift, Shift) = default;
};

}  // namespace nimbrel::stereo
