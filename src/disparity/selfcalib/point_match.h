// What the steps of self-calibration hand to each other.
#pragma once

namespace nimbrel::disparity {

// A position in pixels; whole numbers are pixel centres.
struct PointF {
  float x = 0;
  float y = 0;

  friend bool operator==(PointF, PointF) = default;
};

// A point of the left picture, and where the right picture shows it.
struct PointMatch {
  float x1, y1;
  float x2, y2;

  friend bool operator==(const PointMatch&, const PointMatch&) = default;
};

// Left column minus right column, in pixels; both ends belong to the range.
struct DisparityRange {
  int min = 0;
  int max = 0;

  friend bool operator==(DisparityRange, DisparityRange) = default;
};

}  // namespace nimbrel::disparity
