/*
 * Captures a tracking window from one picture and measures how windows of another differ from it.
 * Capture interpolates grey values and derivatives between pixels and stores them strip after
 * strip; Mismatch and MeanDifference walk the strips in the same order, so they need a Capture
 * first. Touches has to hold for a position before it goes to any of these three, because the
 * picture's margin reaches no further. Interpolation is done in integers, the summing in floats.
 */
#include "disparity/selfcalib/flow_window.h"

#include <cmath>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::disparity {
namespace {

using Lanes = cv::v_int16x8;

constexpr int kWeightBits = 14;
constexpr int kGreyBits = 5;  // Fractional bits of an interpolated grey value.
// Derivatives and grey differences both carry a factor of 32, and this scale is common to the
// matrix and the mismatch, so all of it cancels when a step is solved for.
constexpr float kSumScale = 1.f / (1 << 20);

// A plain cast would turn -0.25 into 0. Windows may start in the margin, where the pixel to the
// left is -1 and the fraction 0.75.
Point Floor(PointF point) {
  return {static_cast<int>(std::floor(point.x)), static_cast<int>(std::floor(point.y))};
}

// Bilinear weights as (left, right) pairs.
struct Weights {
  explicit Weights(PointF position) {
    constexpr int kOne = 1 << kWeightBits;
    const float right = position.x - std::floor(position.x);
    const float down = position.y - std::floor(position.y);
    const int upperLeft = cvRound((1 - right) * (1 - down) * kOne);
    const int upperRight = cvRound(right * (1 - down) * kOne);
    const int lowerLeft = cvRound((1 - right) * down * kOne);
    upper = Pairs(upperLeft, upperRight);
    // The last weight is the remainder, so the four sum to exactly 16384 despite rounding and a
    // flat area keeps its value. Fractions 0.5 and 0.25 give 6144, 6144, 2048 and 2048; grey 100
    // then becomes 1638400, and 3200 = 100 * 32 after dropping 9 bits.
    lower = Pairs(lowerLeft, kOne - upperLeft - upperRight - lowerLeft);
  }

  static Lanes Pairs(uint16_t first, uint16_t second) {
    return cv::v_reinterpret_as_s16(cv::v_setall_u32(first | uint32_t{second} << 16));
  }

  Lanes upper;
  Lanes lower;
};

// Walks down a strip of a plane, interpolating a row at a time, and drops `kDroppedBits`.
template <typename T, int kDroppedBits>
class StripSampler {
 public:
  // Loads row 0, so that Next always finds the upper of its two rows ready.
  StripSampler(ConstView<T> plane, int x, const Weights& weights)
      : plane_(plane), x_(x), weights_(weights) {
    LoadRow();
  }

  Lanes Next() {
    const cv::v_int32x4 half = cv::v_setall_s32(1 << (kDroppedBits - 1));
    // The upper row's share has to be taken before LoadRow replaces it with the lower row, which
    // then serves as the upper one of the next call. So n calls read n + 1 rows.
    const cv::v_int32x4 low = cv::v_dotprod(low_, weights_.upper, half);
    const cv::v_int32x4 high = cv::v_dotprod(high_, weights_.upper, half);
    LoadRow();
    return cv::v_pack(cv::v_dotprod(low_, weights_.lower, low) >> kDroppedBits,
                      cv::v_dotprod(high_, weights_.lower, high) >> kDroppedBits);
  }

 private:
  static Lanes Load(const int16_t* values) { return cv::v_load(values); }
  static Lanes Load(const uint8_t* values) {
    return cv::v_reinterpret_as_s16(cv::v_load_expand(values));
  }

  void LoadRow() {
    const T* const row = plane_.rowData(y_++) + x_;
    // Reads nine pixels from x_ on, for eight results.
    cv::v_zip(Load(row), Load(row + 1), low_, high_);
  }

  ConstView<T> plane_;
  int x_;
  int y_ = 0;
  Weights weights_;
  Lanes low_;  // Each pixel of the last row, paired with its right neighbour.
  Lanes high_;
};

using GreySampler = StripSampler<uint8_t, kWeightBits - kGreyBits>;
using SlopeSampler = StripSampler<int16_t, kWeightBits>;

// Adds in one fixed order, which v_reduce_sum does not do across processors.
class ProductSum {
 public:
  void Add(Lanes a, Lanes b) { sums_ += cv::v_cvt_f32(cv::v_dotprod(a, b)); }

  float Total() const {
    float lanes[4];
    cv::v_store(lanes, sums_);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  }

 private:
  cv::v_float32x4 sums_ = cv::v_setzero_f32();
};

// All bits set in the lanes below `count`: 5 marks lanes 0 to 4, and 8 or more marks all.
// Saturating keeps a very large count from wrapping to a negative one.
Lanes FirstLanes(int count) {
  return Lanes(0, 1, 2, 3, 4, 5, 6, 7) < cv::v_setall_s16(Saturate<int16_t>(count));
}

}  // namespace

FlowWindow::FlowWindow(Size size)
    : size_(size),
      samples_(DivideRoundingUp(size.width, kTrackerLanes) * size.height),
      // Interpolation reads one row and one column more; a last strip may read further, in vain.
      dx_(Plane<int16_t>::Filled({RoundUpTo(size.width + 1, kTrackerLanes) + 1, size.height + 1},
                                 0)),
      dy_(Plane<int16_t>::Filled(dx_.size(), 0)) {}

// Comparisons with NaN are false, so a position that is not a number is turned away here too,
// before Floor would convert it to an integer.
bool FlowWindow::Touches(const PyramidLevel& level, PointF corner) const {
  return corner.x >= -size_.width && corner.x < level.size().width && corner.y >= -size_.height &&
         corner.y < level.size().height;
}

ConstView8 FlowWindow::PixelsUnder(const PyramidLevel& level, PointF corner) const {
  return level.Crop(Rect::At(Floor(corner), dx_.size()));
}

GradientMatrix FlowWindow::Capture(const PyramidLevel& level, PointF corner) {
  // The last column is left out to make the width a multiple of kTrackerLanes. It stays 0 and
  // reaches just a lane that is masked: for a window 21 wide the plane has 25 columns, and the
  // last strip reads columns 16 to 24.
  const Rect needed = {0, 0, dx_.width() - 1, dx_.height()};
  ScharrDeriv_Compute(level, Floor(corner), dx_.view().Crop(needed), dy_.view().Crop(needed));

  const ConstView8 pixels = PixelsUnder(level, corner);
  const Weights weights(corner);
  ProductSum xx, xy, yy;
  Samples* samples = samples_.data();
  for (int x = 0; x < size_.width; x += kTrackerLanes) {
    GreySampler grey(pixels, x, weights);
    SlopeSampler slopeX(dx_, x, weights);
    SlopeSampler slopeY(dy_, x, weights);
    const Lanes inside = FirstLanes(size_.width - x);
    for (const Samples* const end = samples + size_.height; samples != end; ++samples) {
      // Masking here spares Mismatch a mask, as its products with these zeros vanish. The grey
      // values stay unmasked.
      const Lanes dx = slopeX.Next() & inside;
      const Lanes dy = slopeY.Next() & inside;
      cv::v_store(samples->grey, grey.Next());
      cv::v_store(samples->dx, dx);
      cv::v_store(samples->dy, dy);
      xx.Add(dx, dx);
      xy.Add(dx, dy);
      yy.Add(dy, dy);
    }
  }
  return {xx.Total() * kSumScale, xy.Total() * kSumScale, yy.Total() * kSumScale};
}

PointF FlowWindow::Mismatch(const PyramidLevel& level, PointF corner) const {
  const ConstView8 pixels = PixelsUnder(level, corner);
  const Weights weights(corner);
  ProductSum alongX, alongY;
  const Samples* samples = samples_.data();
  for (int x = 0; x < size_.width; x += kTrackerLanes) {
    GreySampler grey(pixels, x, weights);
    for (const Samples* const end = samples + size_.height; samples != end; ++samples) {
      const Lanes difference = grey.Next() - cv::v_load(samples->grey);
      alongX.Add(difference, cv::v_load(samples->dx));
      alongY.Add(difference, cv::v_load(samples->dy));
    }
  }
  return {alongX.Total() * kSumScale, alongY.Total() * kSumScale};
}

float FlowWindow::MeanDifference(const PyramidLevel& level, PointF corner) const {
  const ConstView8 pixels = PixelsUnder(level, corner);
  const Weights weights(corner);
  ProductSum sum;
  const Samples* samples = samples_.data();
  for (int x = 0; x < size_.width; x += kTrackerLanes) {
    GreySampler grey(pixels, x, weights);
    const Lanes onesInside = FirstLanes(size_.width - x) & cv::v_setall_s16(1);
    for (const Samples* const end = samples + size_.height; samples != end; ++samples) {
      // The factor is 1 inside the window and 0 to its right, so the dot product is a masked sum.
      // A difference of 2 grey levels throughout a 21 x 21 window sums to 441 * 64, and dividing
      // by 441 * 32 gives 2.
      sum.Add(cv::v_absdiffs(grey.Next(), cv::v_load(samples->grey)), onesInside);
    }
  }
  return sum.Total() / static_cast<float>(size_.area() << kGreyBits);
}

}  // namespace nimbrel::disparity
