// What the vision processor computes for one pair, done by OpenCV's semi-global matcher.
#pragma once

#include <opencv2/calib3d.hpp>

#include "platform/cvp/cvp.h"

namespace nimbrel::platform {

class DfsMatcher {
 public:
  // Whether `config` describes pairs that can be matched.
  static bool Accepts(const DfsConfig& config);

  explicit DfsMatcher(const DfsConfig& config);

  // The images have the configured layouts. Invalid pixels get disparity 0 unless they are filled.
  // Lack of memory throws std::bad_alloc or OpenCV's cv::Error::StsNoMem.
  void Match(const uint8_t* left, const uint8_t* right, const DfsOutputs& outputs);

 private:
  void Pad(const uint8_t* image, const CvpImageInfo& info, int shift, cv::Mat1b& padded) const;
  void RoundAndValidate();
  void FillFromFartherNeighbour();
  void WriteTiles(const DfsOutputs& outputs) const;

  DfsConfig config_;
  cv::Size size_;
  int offset_;

  // The matcher searches a multiple of 16 disparities and skips as many columns at the left, so
  // the images get a margin of that width.
  int searchWidth_;

  cv::Ptr<cv::StereoSGBM> matcher_;
  cv::Mat1b paddedLeft_;
  cv::Mat1b paddedRight_;
  cv::Mat1s subpixel_;
  cv::Mat1b disparity_;
  cv::Mat1b valid_;  // 0 or 1.
};

}  // namespace nimbrel::platform
