/*
 * Runs block matching as a chain: both pictures are prefiltered into work planes kept between
 * calls, the search fills disparity and confidence, and small regions may then be cleared. The
 * fixed-point compute does the work; the float one calls it and converts, and computeRaw wraps it
 * with stricter checks and a status. Settings are checked at each call, since the setters accept
 * any value. Calls overwrite the shared work planes, so two calls on one object must not overlap.
 */
#include "disparity/matching/stereo_bm.h"

#include <algorithm>
#include <cassert>

#include "disparity/matching/correspondence.h"
#include "disparity/matching/prefilter.h"
#include "disparity/matching/speckles.h"

namespace nimbrel::disparity {
namespace {

constexpr int kMinWindow = 5;
constexpr int kMaxWindow = 255;
constexpr int kMaxCap = 63;
constexpr int kDisparityMultiple = 16;

bool IsWindowSide(int side) { return side % 2 == 1 && side >= kMinWindow && side <= kMaxWindow; }

bool InRange(const StereoBMParams& params) {
  return IsWindowSide(params.preFilterSize) && IsWindowSide(params.SADWindowSize) &&
         params.preFilterCap >= 1 && params.preFilterCap <= kMaxCap && params.numDisparities > 0 &&
         params.numDisparities % kDisparityMultiple == 0 && params.textureThreshold >= 0 &&
         params.uniquenessRatio >= 0;
}

// The range must end inside the picture and leave room for all its disparities. From 0, 64
// disparities need a width of 64; from -80 the largest is -17, so they need 81. The 64-bit sum
// keeps extreme settings from overflowing.
bool DisparitiesFit(const StereoBMParams& params, int width) {
  const int64_t largest = int64_t{params.minDisparity} + params.numDisparities - 1;
  return largest < width && width + std::min<int64_t>(largest, 0) >= params.numDisparities;
}

}  // namespace

cv::Ptr<StereoBM> StereoBM::create(ParallelEngine* pool, int numDisparities, int blockSize) {
  StereoBMParams params;
  if (numDisparities > 0) params.numDisparities = numDisparities;
  params.SADWindowSize = blockSize;
  return cv::makePtr<StereoBM>(pool, params);
}

void StereoBM::Prefilter(ConstView8 src, Plane8& dst) const {
  dst.Resize(src.size());
  // Any type other than the normalized response ends up at the Sobel filter here; only computeRaw
  // refuses unknown types.
  if (params_.preFilterType == PREFILTER_NORMALIZED_RESPONSE) {
    PrefilterNorm(src, dst, params_.preFilterSize, params_.preFilterCap);
  } else {
    PrefilterXSobel(pool_, src, dst, params_.preFilterCap);
  }
}

void StereoBM::compute(ConstView8 left, ConstView8 right, PlaneView<int16_t> disparity,
                       PlaneView<int32_t> confidence) {
  assert(right.size() == left.size());
  assert(disparity.size() == left.size() && confidence.size() == left.size());
  if (!InRange(params_) || !DisparitiesFit(params_, left.width)) {
    Fill(disparity, params_.invalidValue());
    Fill(confidence, 0);
    return;
  }
  Prefilter(left, filteredLeft_);
  Prefilter(right, filteredRight_);
  findStereoCorrespondenceBM(pool_, filteredLeft_, filteredRight_, disparity, confidence, params_);
  // A range of 0 still filters, and joins equal disparities only. A window size of 0, the default,
  // switches the step off.
  if (params_.speckleRange >= 0 && params_.speckleWindowSize > 0) {
    // The bands are those of the picture with the rows that the search mirrors onto it.
    filterSpeckles(pool_, disparity, confidence,
                   {params_.invalidValue(), params_.speckleWindowSize, params_.speckleRange},
                   params_.SADWindowSize / 2);
  }
}

void StereoBM::compute(ConstView8 left, ConstView8 right, PlaneView<float> disparity,
                       PlaneView<int32_t> confidence) {
  fixedPoint_.Resize(left.size());
  compute(left, right, fixedPoint_.view(), confidence);
  for (int y = 0; y < fixedPoint_.height(); ++y) {
    // The parameter type turns the integer into a float before the division, so 24 becomes 1.5 and
    // not 1.
    std::ranges::transform(fixedPoint_.row(y), disparity.rowData(y),
                           [](float value) { return value / kDisparityScale; });
  }
}

Status StereoBM::computeRaw(ConstView8 left, ConstView8 right, PlaneView<int16_t> disparity,
                            PlaneView<int32_t> confidence) {
  const bool knownFilter = params_.preFilterType == PREFILTER_NORMALIZED_RESPONSE ||
                           params_.preFilterType == PREFILTER_XSOBEL;
  if (!knownFilter || !InRange(params_) ||
      params_.SADWindowSize >= std::min(left.width, left.height)) {
    return Status::kInvalidArgument;
  }
  const Status status = CatchAll([&] {
    // Tested ahead of compute, which would answer a misfit with invalidValue() and no status.
    if (!DisparitiesFit(params_, left.width)) {
      Fill(disparity, -1);
      return Status::kBadState;
    }
    compute(left, right, disparity, confidence);
    return Status::kOk;
  });
  if (status != Status::kOk) Fill(confidence, 0);
  return status;
}

}  // namespace nimbrel::disparity
