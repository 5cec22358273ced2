/*
 * Estimates the single translation between two pictures by iterated least squares on pixel
 * gradients, and moves a picture by such a translation. FrameShift_Estimate gathers sparse samples
 * from the low-disparity part of the previous picture and sums their gradient products once. It
 * then solves repeatedly against Mismatch, which compares those samples with the current picture
 * at the latest shift. FrameShift_Track runs this from the caller's start and, if MeanDifference
 * favours no motion, once more from zero.
 */
#include "stereo/imaging/frame_shift.h"

#include <cmath>
#include <limits>

#include "base/numeric.h"
#include "stereo/imaging/row_walk.h"

namespace nimbrel::stereo {
namespace {

// Must stay at least 1, because the gradients in SamplesBelow read the pixels at x - 1, x + 1, y -
// 1 and y + 1.
constexpr int kBorder = 10;
constexpr int kSampleStep = 2;
constexpr int kRefinements = 15;
constexpr float kSmallestDeterminant = 100;
constexpr double kSettledStep = 0.03;  // Pixels.

struct Sample {
  float x, y;
  float value;
  int gradientX, gradientY;
};

Buffer<Sample> SamplesBelow(ConstView8 picture, ConstView8 disparity, float threshold) {
  Buffer<Sample> samples(picture.size().area() / Square(kSampleStep));
  size_t count = 0;
  for (int y = kBorder; y < picture.height - kBorder; y += kSampleStep) {
    for (int x = kBorder; x < picture.width - kBorder; x += kSampleStep) {
      // Strictly below: with disparity 7 everywhere and a threshold of 7, no sample is taken.
      if (!(static_cast<float>(disparity.at(x, y)) < threshold)) continue;
      samples[count++] = {static_cast<float>(x), static_cast<float>(y),
                          static_cast<float>(picture.at(x, y)),
                          (picture.at(x + 1, y) - picture.at(x - 1, y)) / 2,
                          (picture.at(x, y + 1) - picture.at(x, y - 1)) / 2};
    }
  }
  samples.Resize(count);
  return samples;
}

// Whether a position, truncated, has a pixel to its right and below it.
bool CanInterpolate(ConstView8 picture, float x, float y) {
  // Truncation goes towards zero, so -0.5 becomes index 0 with fraction -0.5, which is why the
  // lower limit is -1. A NaN position fails too.
  return x > -1 && y > -1 && x < static_cast<float>(picture.width - 1) &&
         y < static_cast<float>(picture.height - 1);
}

// The sums of gradient products that every step solves with.
struct GradientMatrix {
  float xx = 0, yy = 0, xy = 0;

  // Near zero when the gradients all point along one line, as on a single straight edge, where
  // motion along the edge cannot be seen.
  float determinant() const { return xx * yy - xy * xy; }
  Shift Solve(Shift b) const {
    return Shift{b.x * yy - b.y * xy, b.y * xx - b.x * xy} / determinant();
  }
};

GradientMatrix GradientsInView(std::span<const Sample> samples, ConstView8 current, Shift shift) {
  GradientMatrix sums;
  for (const Sample& sample : samples) {
    if (!CanInterpolate(current, sample.x + shift.x, sample.y + shift.y)) continue;
    sums.xx += static_cast<float>(Square(sample.gradientX));
    sums.yy += static_cast<float>(Square(sample.gradientY));
    sums.xy += static_cast<float>(sample.gradientX * sample.gradientY);
  }
  return sums;
}

// The differences that remain after the shift, weighted by the gradients.
Shift Mismatch(std::span<const Sample> samples, ConstView8 current, Shift shift, float bias) {
  Shift sum;
  for (const Sample& sample : samples) {
    const float x = sample.x + shift.x, y = sample.y + shift.y;
    if (!CanInterpolate(current, x, y)) continue;
    const int left = static_cast<int>(x), top = static_cast<int>(y);
    const float found = Bilinear(current.rowData(top), current.rowData(top + 1), left, left + 1,
                                 x - static_cast<float>(left), y - static_cast<float>(top));
    // A positive difference means the current picture is darker here than expected after the
    // brightness change, so the step goes up the gradient. The cast drops fractions: 0.9 counts as
    // 0.
    const int difference = static_cast<int>(bias + (sample.value - found));
    sum.x += static_cast<float>(difference * sample.gradientX);
    sum.y += static_cast<float>(difference * sample.gradientY);
  }
  return sum;
}

// The mean difference between the parts that overlap after a shift by whole pixels.
double MeanDifference(ConstView8 previous, ConstView8 current, Shift shift) {
  // For by.x = 5 and a width of 640, columns 5 to 639 of `current` meet columns 0 to 634 of
  // `previous`.
  const Point by = {Saturate<int16_t>(std::round(shift.x)), Saturate<int16_t>(std::round(shift.y))};
  const Rect overlap = Rect::At(by, previous.size()).ClippedTo(current.size());
  // No overlap counts as the worst fit, so FrameShift_Track gives up a shift that leaves the
  // picture.
  if (overlap.empty()) return std::numeric_limits<double>::infinity();
  int64_t total = 0;
  for (int y = overlap.top; y < overlap.bottom; ++y) {
    const uint8_t* const before = &previous.at(overlap.left - by.x, y - by.y);
    const uint8_t* const after = &current.at(overlap.left, y);
    int sum = 0;
    for (int x = 0; x < overlap.width(); ++x) sum += std::abs(before[x] - after[x]);
    total += sum;
  }
  return static_cast<double>(total) / static_cast<double>(overlap.size().area());
}

}  // namespace

Shift FrameShift_Estimate(ConstView8 previous, ConstView8 current, ConstView8 disparity,
                          Shift start, float scale) {
  const auto area = static_cast<float>(previous.size().area());
  const auto sumOf = [](ConstView8 plane) { return static_cast<float>(SumOf(plane)); };
  const float brightening = (sumOf(current) - sumOf(previous)) / area;
  const Buffer<Sample> samples = SamplesBelow(previous, disparity, scale * sumOf(disparity) / area);
  const GradientMatrix gradients = GradientsInView(samples, current, start);
  // Solve divides by this determinant, so it is checked before the first step. An empty picture
  // has no samples, gives 0 here and returns `start` too.
  if (std::abs(gradients.determinant()) < kSmallestDeterminant) return start;

  Shift shift = start + gradients.Solve(Mismatch(samples, current, start, brightening));
  for (int pass = 0; pass < kRefinements; ++pass) {
    // The matrix stays as summed at `start`; a pass renews only the mismatch.
    const Shift step = gradients.Solve(Mismatch(samples, current, shift, brightening));
    shift = shift + step;
    if (std::abs(step.x) < kSettledStep && std::abs(step.y) < kSettledStep) break;
  }
  return shift;
}

Shift FrameShift_Track(ConstView8 previous, ConstView8 current, ConstView8 disparity, Shift start) {
  const Shift shift = FrameShift_Estimate(previous, current, disparity, start);
  const bool lost =
      MeanDifference(previous, current, shift) > MeanDifference(previous, current, {});
  return lost ? FrameShift_Estimate(previous, current, disparity, {}) : shift;
}

// `dst` must be separate storage: with shift.y = 1, row 1 takes row 0, which would already be
// overwritten.
void ShiftPicture(ConstView8 src, Shift shift, View8 dst) {
  const auto source = [](int i, float by, int count) {
    return std::clamp(Saturate<int>(static_cast<float>(i) - by), 0, count - 1);
  };
  // The column mapping is the same for every row, so it is worked out once. With shift.x = 2,
  // columns 0 to 2 take column 0 and column 5 takes column 3.
  Buffer<int> columns(src.width);
  for (int x = 0; x < src.width; ++x) columns[x] = source(x, shift.x, src.width);
  for (int y = 0; y < src.height; ++y) {
    const uint8_t* const in = src.rowData(source(y, shift.y, src.height));
    std::ranges::transform(columns, dst.rowData(y), [in](int x) { return in[x]; });
  }
}

}  // namespace nimbrel::stereo
