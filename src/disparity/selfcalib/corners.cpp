/*
 * Finds the strongest corners of a picture that keep a distance from each other.
 * CornerResponse_Compute works in strips of rows: StructureTensors sums products of derivatives
 * over a window, and a row function turns each sum into a Harris or smallest-eigenvalue response.
 * goodFeaturesToTrack then zeroes weak responses, collects local maxima, sorts them by strength
 * and offers them to a SpacingGrid in that order, so that a strong corner shuts out weaker ones
 * nearby. Both CornerDetector_Detect overloads end there, the colour one after a conversion to
 * grey.
 */
#include "disparity/selfcalib/corners.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "base/numeric.h"
#include "base/simd.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/gradient.h"
#include "image/kernels/morphology.h"
#include "image/mat_bridge.h"

namespace nimbrel::disparity {
namespace {

using image::Tensor;

// The intermediate planes take 28 bytes a pixel; a strip of this many rows stays in the cache.
constexpr int kStripRows = 32;

// The window sums of the derivatives' products.
class StructureTensors {
 public:
  // The returned view points into sums_, so it holds only until the next call.
  ConstView<Tensor> Compute(ConstView8 src, int blockSize) {
    dx_.Resize(src.size());
    dy_.Resize(src.size());
    products_.Resize(src.size());
    sums_.Resize(src.size());
    image::Gradient_ComputeDx(nullptr, 1, src, dx_);
    image::Gradient_ComputeDy(nullptr, 1, src, dy_);
    Multiply(dx_.pixels(), dy_.pixels(), products_.pixels().data());
    if (blockSize == 3) {
      image::Tensor_BoxSum(nullptr, 1, products_, sums_);
    } else {
      // Only the halved size counts here: 4 and 5 both pass a radius of 2.
      image::Tensor_BoxSumRadius(nullptr, 1, products_, sums_, blockSize / 2);
    }
    return sums_;
  }

 private:
  static void Multiply(std::span<const int16_t> dx, std::span<const int16_t> dy, Tensor* products) {
    size_t i = 0;
    for (; i + 4 <= dx.size(); i += 4) {
      const cv::v_int32x4 x = cv::v_load_expand(&dx[i]);
      const cv::v_int32x4 y = cv::v_load_expand(&dy[i]);
      // Writes 12 integers across four consecutive tensors, which relies on Tensor being three
      // packed int32_t.
      cv::v_store_interleave(products[i].data(), x * x, x * y, y * y);
    }
    for (; i < dx.size(); ++i) products[i] = {dx[i] * dx[i], dx[i] * dy[i], dy[i] * dy[i]};
  }

  Plane<int16_t> dx_;
  Plane<int16_t> dy_;
  Plane<Tensor> products_;
  Plane<Tensor> sums_;
};

// Single precision for groups of four pixels, double for those left over.
void HarrisRow(std::span<const Tensor> sums, int32_t* response, double k, float scale) {
  // The largest float below 2^31, which is 2147483520. Anything higher does not fit in an int32_t,
  // and its conversion could turn the strongest response into a negative one.
  const cv::v_float32x4 largest = cv::v_setall_f32(std::nextafter(0x1p31f, 0.f));
  size_t x = 0;
  for (; x + 4 <= sums.size(); x += 4) {
    cv::v_int32x4 xx, xy, yy;
    cv::v_load_deinterleave(sums[x].data(), xx, xy, yy);
    const cv::v_float32x4 a = cv::v_cvt_f32(xx), b = cv::v_cvt_f32(xy), c = cv::v_cvt_f32(yy);
    const cv::v_float32x4 penalty = cv::v_setall_f32(static_cast<float>(k)) * (a + c) * (a + c);
    const cv::v_float32x4 scaled = (a * c - b * b - penalty) * cv::v_setall_f32(scale);
    cv::v_store(response + x, cv::v_trunc(cv::v_min(scaled, largest)));
  }
  for (; x < sums.size(); ++x) {
    const float a = sums[x][0], b = sums[x][1], c = sums[x][2];
    response[x] = Saturate<int32_t>((a * c - b * b - k * (a + c) * (a + c)) * scale);
  }
}

void MinEigenvalueRow(std::span<const Tensor> sums, int32_t* response) {
  std::ranges::transform(sums, response, [](const Tensor& sum) {
    // Halving the diagonal first gives the smaller eigenvalue as a + c - sqrt((a - c)^2 + b^2).
    // For sums of 10, 4 and 4, a is 5, b is 4 and c is 2, so the result is 7 - sqrt(9 + 16) = 2.
    const float a = sum[0] * 0.5f, b = sum[1], c = sum[2] * 0.5f;
    return Saturate<int32_t>(a + c - std::sqrt(Square(a - c) + b * b));
  });
}

int32_t StrongestResponse(ConstView<int32_t> response, ConstView8 mask) {
  // Remains the result when the mask allows no pixel; LocalMaxima then finds nothing either.
  int32_t strongest = std::numeric_limits<int32_t>::min();
  for (int y = 0; y < response.height; ++y) {
    const uint8_t* const allowed = mask.empty() ? nullptr : mask.rowData(y);
    const int32_t* const row = response.rowData(y);
    for (int x = 0; x < response.width; ++x) {
      if (!allowed || allowed[x]) strongest = std::max(strongest, row[x]);
    }
  }
  return strongest;
}

struct Candidate {
  int32_t response;
  Point position;
};

// The first column from x on, and before `end`, whose non-zero response is the highest around.
int NextPeak(const int32_t* response, const int32_t* highest, int x, int end) {
  for (; x + 4 <= end; x += 4) {
    const cv::v_int32x4 own = cv::v_load(response + x);
    // This only tells that a peak is among the four; the loop below finds which one. Zeros are
    // excluded because they equal the maximum of any area that the threshold has wiped out.
    if (cv::v_check_any((own == cv::v_load(highest + x)) & (own != cv::v_setzero_s32()))) break;
  }
  while (x < end && (response[x] == 0 || response[x] != highest[x])) ++x;
  return x;
}

std::vector<Candidate> LocalMaxima(ConstView<int32_t> response, ConstView8 mask) {
  std::vector<Candidate> maxima;
  Plane<int32_t> dilated;
  // The outermost rows and columns are skipped, as their 3 x 3 neighbourhood is incomplete.
  const int end = response.width - 1;
  for (int top = 1; top < response.height - 1; top += kStripRows) {
    const int bottom = std::min(top + kStripRows, response.height - 1);
    // One extra row on each side lets the strip's edge rows see their real neighbours. Picture row
    // y is therefore strip row y - top + 1: for a top of 33, the strip starts at row 32 and row 33
    // is its row 1.
    const ConstView<int32_t> strip = response.CropRows(top - 1, bottom + 1);
    dilated.Resize(strip.size());
    image::Dilate3x3_I32(nullptr, 1, strip, dilated);
    for (int y = top; y < bottom; ++y) {
      const int32_t* const own = response.rowData(y);
      const int32_t* const highest = dilated.row(y - top + 1).data();
      for (int x = 0; (x = NextPeak(own, highest, x + 1, end)) < end;) {
        // Equal neighbours on a plateau all become candidates; thinning them is left to
        // SpacingGrid.
        if (mask.empty() || mask.at(x, y) != 0) maxima.push_back({own[x], {x, y}});
      }
    }
  }
  return maxima;
}

// Accepts points that keep their distance from all accepted before.
class SpacingGrid {
 public:
  SpacingGrid(Size size, double minDistance)
      : minDistance_(minDistance),
        cell_(minDistance >= 1 ? Saturate<int>(std::rint(minDistance)) : 0) {
    // Distinct pixels are at least 1 apart, so a smaller minimum needs no grid.
    if (cell_ == 0) return;
    cells_ = {(size.width - 1) / cell_ + 1, (size.height - 1) / cell_ + 1};
    points_.resize(cells_.area());
  }

  bool TryAdd(Point point) {
    if (cell_ == 0) return true;
    const Point home = {point.x / cell_, point.y / cell_};
    // Cells are about minDistance wide, so a point that is too close lies in the home cell or one
    // next to it. With a distance of 15, column 29 is in cell 1 and cells 0 to 2 reach column 44;
    // column 45 is already 16 away.
    const Rect near = Rect{home.x - 1, home.y - 1, home.x + 2, home.y + 2}.ClippedTo(cells_);
    const auto tooClose = [&](Point other) {
      return Square<float>(point.x - other.x) + Square<float>(point.y - other.y) <
             Square(minDistance_);
    };
    for (int y = near.top; y < near.bottom; ++y) {
      for (int x = near.left; x < near.right; ++x) {
        if (std::ranges::any_of(points_[y * cells_.width + x], tooClose)) return false;
      }
    }
    // Only accepted points are stored, so a rejected one blocks nobody.
    points_[home.y * cells_.width + home.x].push_back(point);
    return true;
  }

 private:
  double minDistance_;
  int cell_;  // 0 when any distance will do.
  Size cells_;
  std::vector<std::vector<Point>> points_;
};

}  // namespace

void CornerResponse_Compute(ConstView8 src, PlaneView<int32_t> response,
                            const CornerDetectorParams& params) {
  assert(params.blockSize >= 1);
  // Enough bits for the number of pixels in the window. They count twice in the scale because the
  // Harris response multiplies two sums. For a blockSize of 3, 2 * log2(3) is about 3.17, which
  // gives 4 bits and a scale of 2^-18.
  const int windowBits = static_cast<int>(std::ceil(2 * std::log2(params.blockSize)));
  const float harrisScale = std::ldexp(1.f, -(2 * windowBits + 10));
  const int reach = params.blockSize / 2 + 1;

  StructureTensors tensors;
  for (int top = 0; top < src.height; top += kStripRows) {
    const int bottom = std::min(top + kStripRows, src.height);
    // The strip is widened by the window's radius and one row for the derivatives, so that strip
    // edges leave no trace in the response. With a blockSize of 3, rows 32 to 63 are computed from
    // rows 30 to 65, and row 32 is row 2 of the sums.
    const int first = std::max(top - reach, 0);
    const ConstView<Tensor> sums = tensors.Compute(
        src.CropRows(first, std::min(bottom + reach, src.height)), params.blockSize);
    for (int y = top; y < bottom; ++y) {
      if (params.useHarrisDetector) {
        HarrisRow(sums.row(y - first), response.rowData(y), params.harrisK, harrisScale);
      } else {
        MinEigenvalueRow(sums.row(y - first), response.rowData(y));
      }
    }
  }
}

std::vector<Point> goodFeaturesToTrack(ConstView8 image, const CornerDetectorParams& params,
                                       ConstView8 mask) {
  if (image.width < 3 || image.height < 3) return {};
  Plane<int32_t> response(image.size());
  CornerResponse_Compute(image, response, params);
  const auto strongest = static_cast<float>(StrongestResponse(response, mask));
  const auto threshold = Saturate<int32_t>(params.qualityLevel * strongest);
  // A value equal to the threshold goes too: with a qualityLevel of 0.5 and a strongest response
  // of 1000, 500 becomes 0 and 501 stays.
  for (int32_t& value : response.pixels()) value = value > threshold ? value : 0;

  std::vector<Candidate> candidates = LocalMaxima(response, mask);
  // Must come before the spacing, which favours whatever is offered first. Ties keep the scan
  // order, from top to bottom and left to right.
  std::ranges::stable_sort(candidates, std::greater(), &Candidate::response);

  std::vector<Point> corners;
  SpacingGrid spacing(image.size(), params.minDistance);
  for (const Candidate& candidate : candidates) {
    if (!spacing.TryAdd(candidate.position)) continue;
    corners.push_back(candidate.position);
    // Tested after adding, so a maxCorners of 0 or less sets no limit.
    if (std::ssize(corners) == params.maxCorners) break;
  }
  return corners;
}

std::vector<Point> CornerDetector_Detect(const CornerDetectorParams& params, ConstView8 grey,
                                         ConstView8 mask) {
  if (grey.data == nullptr) return {};
  return goodFeaturesToTrack(grey, params, mask);
}

std::vector<Point> CornerDetector_Detect(const CornerDetectorParams& params, ConstView<Triple8> bgr,
                                         ConstView8 mask) {
  // cvtColor throws on an empty picture, so it must not get that far.
  if (bgr.data == nullptr || bgr.empty()) return {};
  Plane8 grey(bgr.size());
  cv::cvtColor(image::AsMat(bgr), image::AsMat(grey), cv::COLOR_BGR2GRAY);
  return goodFeaturesToTrack(grey, params, mask);
}

}  // namespace nimbrel::disparity
