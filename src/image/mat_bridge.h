// Our planes as OpenCV matrices, and back. Nothing is copied or owned.
#pragma once

#include <array>
#include <cassert>
#include <type_traits>

#include <opencv2/core.hpp>

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::image {

template <typename T>
inline constexpr int kMatType = cv::traits::Type<T>::value;
template <typename T, size_t N>
inline constexpr int kMatType<std::array<T, N>> = CV_MAKETYPE(cv::traits::Depth<T>::value, N);

inline cv::Size ToCv(Size size) { return {size.width, size.height}; }

// A step of 0 means packed rows.
inline cv::Mat Image_ToMatHeader(void* data, Size size, size_t step, int type) {
  return {ToCv(size), type, data, step};
}

// As an output, OpenCV writes through it as long as the size and type are the ones it needs.
template <typename T>
cv::Mat AsMat(PlaneView<T> plane) {
  using Pixel = std::remove_const_t<T>;
  return Image_ToMatHeader(const_cast<Pixel*>(plane.data), plane.size(), plane.pitch,
                           kMatType<Pixel>);
}

template <typename T>
cv::Mat AsMat(const Plane<T>& plane) {
  return AsMat(plane.view());
}

template <typename T>
PlaneView<T> ViewOf(const cv::Mat& mat) {
  assert(mat.empty() || mat.elemSize() == sizeof(T));
  return {reinterpret_cast<T*>(mat.data), mat.cols, mat.rows, static_cast<ptrdiff_t>(mat.step[0])};
}

}  // namespace nimbrel::image
