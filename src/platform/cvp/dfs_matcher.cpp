#include "platform/cvp/dfs_matcher.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include <opencv2/imgproc.hpp>

namespace nimbrel::platform {
namespace {

constexpr uint32_t kMinSide = 16;
constexpr uint32_t kMaxSide = 4096;
constexpr uint32_t kMaxDisparities = 256;               // A result is one byte.
constexpr int kMaxOffset = kMaxSide + kMaxDisparities;  // Beyond it no pixel has a partner.
constexpr int kSearchMultiple = 16;

// The penalties are those that OpenCV recommends for a block of this size.
constexpr int kBlockSide = 5;
constexpr int kSmallStepPenalty = 8 * kBlockSide * kBlockSide;
constexpr int kLargeStepPenalty = 32 * kBlockSide * kBlockSide;
constexpr int kGradientCap = 31;
constexpr int kUniquenessPercent = 10;
constexpr int kLeftRightTolerance = 1;  // Pixels.

bool IsMatchable(const CvpImageInfo& info) {
  const auto isSide = [](uint32_t side) {
    return side >= kMinSide && side <= kMaxSide && side % kDfsTileSide == 0;
  };
  return isSide(info.width) && isSide(info.height) && info.stride >= info.width;
}

// OpenCV's semi-global matcher cannot fail cleanly: when a scratch area of its own cannot be had,
// the area's destructor asserts while the exception unwinds, and the process ends. So the address
// space that it takes is first asked for and given back, and a pair that would not fit throws
// std::bad_alloc before OpenCV starts. Each of its threads works on a strip of rows with the costs
// of about ten rows, two bytes for each disparity of each padded column, and a column at either
// edge; sixteen rows leave a margin.
void EnsureRoomForMatcher(cv::Size padded, int disparities) {
  constexpr size_t kCostRowsPerThread = 16;
  constexpr int kEdgeColumns = 2;
  const size_t perThread =
      kCostRowsPerThread * sizeof(int16_t) * (padded.width + kEdgeColumns) * disparities;
  const size_t bytes = perThread * (cv::getNumThreads() + 1);  // The caller takes a strip too.
  void* const room =
      mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (room == MAP_FAILED) throw std::bad_alloc();
  munmap(room, bytes);
}

}  // namespace

bool DfsMatcher::Accepts(const DfsConfig& config) {
  return IsMatchable(config.left) && IsMatchable(config.right) &&
         config.left.width == config.right.width && config.left.height == config.right.height &&
         config.maxDisparity >= 1 && config.maxDisparity <= kMaxDisparities;
}

DfsMatcher::DfsMatcher(const DfsConfig& config)
    : config_(config),
      size_(config.left.width, config.left.height),
      offset_(std::clamp(config.disparityOffset, -kMaxOffset, kMaxOffset)),
      searchWidth_(cv::alignSize(config.maxDisparity, kSearchMultiple)),
      matcher_(cv::StereoSGBM::create(0, searchWidth_, kBlockSide, kSmallStepPenalty,
                                      kLargeStepPenalty)),
      paddedLeft_(size_.height, searchWidth_ + size_.width),
      paddedRight_(paddedLeft_.size()),
      disparity_(size_),
      valid_(size_) {
  matcher_->setMode(cv::StereoSGBM::MODE_SGBM_3WAY);
  matcher_->setPreFilterCap(kGradientCap);
  // The left-right check cannot be switched off, only given a tolerance that nothing exceeds.
  matcher_->setDisp12MaxDiff(config.occlusionMaskEnable ? kLeftRightTolerance : searchWidth_);
  matcher_->setUniquenessRatio(config.occlusionMaskEnable ? kUniquenessPercent : 0);
}

void DfsMatcher::Match(const uint8_t* left, const uint8_t* right, const DfsOutputs& outputs) {
  Pad(left, config_.left, searchWidth_, paddedLeft_);
  Pad(right, config_.right, searchWidth_ + offset_, paddedRight_);
  EnsureRoomForMatcher(paddedLeft_.size(), searchWidth_);
  matcher_->compute(paddedLeft_, paddedRight_, subpixel_);
  RoundAndValidate();
  if (config_.occlusionFillingEnable) FillFromFartherNeighbour();
  WriteTiles(outputs);
}

// Moves the image right by `shift` columns and repeats its first and last column into the rest.
void DfsMatcher::Pad(const uint8_t* image, const CvpImageInfo& info, int shift,
                     cv::Mat1b& padded) const {
  const int begin = std::clamp(shift, 0, padded.cols);
  const int end = std::clamp(shift + size_.width, 0, padded.cols);
  for (int y = 0; y < size_.height; ++y) {
    const uint8_t* const in = image + size_t{info.stride} * y;
    uint8_t* const out = padded[y];
    std::fill(out, out + begin, in[0]);
    if (begin < end) std::copy_n(in + (begin - shift), end - begin, out + begin);
    std::fill(out + end, out + padded.cols, in[size_.width - 1]);
  }
}

void DfsMatcher::RoundAndValidate() {
  constexpr int kHalfPixel = cv::StereoMatcher::DISP_SCALE / 2;
  const int width = size_.width;
  const int offset = offset_;
  const int largest = static_cast<int>(config_.maxDisparity) - 1;
  const bool acceptAll = !config_.occlusionMaskEnable;
  for (int y = 0; y < size_.height; ++y) {
    const int16_t* const in = subpixel_[y] + searchWidth_;
    uint8_t* const disparity = disparity_[y];
    uint8_t* const valid = valid_[y];
    for (int x = 0; x < width; ++x) {
      const int d = (in[x] + kHalfPixel) >> cv::StereoMatcher::DISP_SHIFT;  // -1: no match.
      const int partner = x - offset - d;
      valid[x] = acceptAll | ((d >= 0) & (d <= largest) & (partner >= 0) & (partner < width));
      disparity[x] = std::clamp(d, 0, largest) * valid[x];
    }
  }
  if (config_.medianFilterEnable) {
    cv::medianBlur(disparity_, disparity_, 3);
    cv::medianBlur(valid_, valid_, 3);  // Where most are invalid, the median above is their 0.
  }
}

// What only one camera sees lies behind something, so it belongs to the farther side of its gap.
void DfsMatcher::FillFromFartherNeighbour() {
  constexpr int kNone = kMaxDisparities;
  for (int y = 0; y < size_.height; ++y) {
    uint8_t* const disparity = disparity_[y];
    const uint8_t* const valid = valid_[y];
    for (int begin = 0; begin < size_.width;) {
      const int end = std::find(valid + begin, valid + size_.width, 1) - valid;
      const int farther = std::min(begin > 0 ? disparity[begin - 1] : kNone,
                                   end < size_.width ? disparity[end] : kNone);
      if (farther != kNone) std::fill(disparity + begin, disparity + end, farther);
      begin = end + 1;
    }
  }
}

void DfsMatcher::WriteTiles(const DfsOutputs& outputs) const {
  const int width = size_.width;
  std::memset(outputs.mask, 0, size_.area() / 8);
  for (int y = 0; y < size_.height; ++y) {
    const uint8_t* const disparity = disparity_[y];
    const uint8_t* const valid = valid_[y];
    for (int x = 0; x < width; x += kDfsTileSide) {
      const int index = DfsTiledIndex(x, y, width);
      std::memcpy(outputs.disparity + index, disparity + x, kDfsTileSide);
      const int bits = valid[x] | valid[x + 1] << 1 | valid[x + 2] << 2 | valid[x + 3] << 3;
      outputs.mask[index / 8] |= bits << index % 8;
    }
  }
}

}  // namespace nimbrel::platform
