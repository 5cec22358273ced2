// Block matching of a rectified pair, with a confidence for every disparity.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "base/plane.h"
#include "base/status.h"
#include "disparity/matching/stereo_bm_params.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// Prefilters both pictures, searches every pixel of the left one, grades the result against the
// view from the right and removes speckles. Serves one call at a time, and keeps its work planes.
class StereoBM : public cv::Algorithm {
 public:
  // The pool may be null and is not owned. A count that is not positive asks for the default.
  static cv::Ptr<StereoBM> create(ParallelEngine* pool, int numDisparities, int blockSize);
  StereoBM(ParallelEngine* pool, const StereoBMParams& params) : pool_(pool), params_(params) {}

  // All four planes have one size. The disparity is in 1/16 pixel, or in pixels as a float. When
  // a parameter is out of range or the disparities do not fit the width, every pixel is invalid
  // and has confidence 0.
  void compute(ConstView8 left, ConstView8 right, PlaneView<int16_t> disparity,
               PlaneView<int32_t> confidence);
  void compute(ConstView8 left, ConstView8 right, PlaneView<float> disparity,
               PlaneView<int32_t> confidence);

  // The same with a status: kInvalidArgument, with nothing written, for a parameter out of range
  // or a window as large as the picture; kBadState, with disparity -1 and confidence 0, when the
  // disparities do not fit the width; kNoMemory, with confidence 0.
  Status computeRaw(ConstView8 left, ConstView8 right, PlaneView<int16_t> disparity,
                    PlaneView<int32_t> confidence);

  ParallelEngine* pool() const { return pool_; }

  // See StereoBMParams. Values are stored as given, and checked when they are used.
  int getMinDisparity() const { return params_.minDisparity; }
  void setMinDisparity(int pixels) { params_.minDisparity = pixels; }
  int getNumDisparities() const { return params_.numDisparities; }
  void setNumDisparities(int count) { params_.numDisparities = count; }
  int getBlockSize() const { return params_.SADWindowSize; }
  void setBlockSize(int side) { params_.SADWindowSize = side; }
  int getSpeckleWindowSize() const { return params_.speckleWindowSize; }
  void setSpeckleWindowSize(int pixels) { params_.speckleWindowSize = pixels; }
  int getSpeckleRange() const { return params_.speckleRange; }
  void setSpeckleRange(int step) { params_.speckleRange = step; }
  int getDisp12MaxDiff() const { return params_.disp12MaxDiff; }
  void setDisp12MaxDiff(int pixels) { params_.disp12MaxDiff = pixels; }
  int getPreFilterType() const { return params_.preFilterType; }
  void setPreFilterType(int type) { params_.preFilterType = type; }
  int getPreFilterSize() const { return params_.preFilterSize; }
  void setPreFilterSize(int side) { params_.preFilterSize = side; }
  int getPreFilterCap() const { return params_.preFilterCap; }
  void setPreFilterCap(int cap) { params_.preFilterCap = cap; }
  int getTextureThreshold() const { return params_.textureThreshold; }
  void setTextureThreshold(int sum) { params_.textureThreshold = sum; }
  int getUniquenessRatio() const { return params_.uniquenessRatio; }
  void setUniquenessRatio(int percent) { params_.uniquenessRatio = percent; }
  int getSmallerBlockSize() const { return 0; }
  void setSmallerBlockSize(int /*side*/) {}
  Rect getROI1() const { return params_.roi1; }
  void setROI1(Rect roi) { params_.roi1 = roi; }
  Rect getROI2() const { return params_.roi2; }
  void setROI2(Rect roi) { params_.roi2 = roi; }

 private:
  void Prefilter(ConstView8 src, Plane8& dst) const;

  ParallelEngine* pool_;
  StereoBMParams params_;
  Plane8 filteredLeft_;
  Plane8 filteredRight_;
  Plane<int16_t> fixedPoint_;  // Behind a float output.
};

}  // namespace nimbrel::disparity
