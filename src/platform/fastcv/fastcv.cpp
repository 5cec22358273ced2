/*
 * Rotates 8-bit planes by a quarter turn and scales them, by wrapping the caller's buffers in
 * OpenCV matrices without copying. The two image calls refuse options they do not know, then hand
 * both buffers and one OpenCV call to Run, which turns unusable buffers and exceptions into
 * kFailed.
 */
#include "platform/fastcv/fastcv.h"

#include <opencv2/imgproc.hpp>

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kFailed = 1;

struct Image {
  const uint8_t* pixels;
  uint32_t width;
  uint32_t height;
  uint32_t stride;

  bool valid() const { return pixels != nullptr && width > 0 && height > 0 && stride >= width; }
  cv::Mat mat() const {
    return cv::Mat(height, width, CV_8U, const_cast<uint8_t*>(pixels), stride);
  }
};

// No exception may cross the C interface, so all of them end here. The operation must produce
// exactly the size and type of `dst`: otherwise OpenCV allocates a new matrix and the caller's
// buffer stays unwritten.
template <typename Operation>
int32_t Run(Image src, Image dst, Operation operation) noexcept {
  if (!src.valid() || !dst.valid()) return kFailed;
  try {
    operation(src.mat(), dst.mat());
    return kOk;
  } catch (...) {
    return kFailed;
  }
}

}  // namespace

int32_t fcvSetOperationMode(int32_t) { return kOk; }

void fcvCleanUp() {}

int32_t fcvRotateImageu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight,
                         uint32_t srcStride, uint8_t* dst, uint32_t dstStride, int32_t degree) {
  if (degree != kFcvRotate90 && degree != kFcvRotate270) return kFailed;
  const int turn =
      degree == kFcvRotate90 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE;
  // Width and height trade places: a 640 x 480 source fills a 480 x 640 destination.
  return Run({src, srcWidth, srcHeight, srcStride}, {dst, srcHeight, srcWidth, dstStride},
             [turn](const cv::Mat& in, cv::Mat out) { cv::rotate(in, out, turn); });
}

int32_t fcvScaleu8(const uint8_t* src, uint32_t srcWidth, uint32_t srcHeight, uint32_t srcStride,
                   uint8_t* dst, uint32_t dstWidth, uint32_t dstHeight, uint32_t dstStride,
                   int32_t interpolation) {
  if (interpolation != kFcvBilinear) return kFailed;
  return Run({src, srcWidth, srcHeight, srcStride}, {dst, dstWidth, dstHeight, dstStride},
             [](const cv::Mat& in, cv::Mat out) { cv::resize(in, out, out.size()); });
}
