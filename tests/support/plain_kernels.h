// Slow, plain forms of the image operations that the renderer's stages are made of, written from
// their definitions, to build oracles for those stages.
#pragma once

#include <opencv2/core.hpp>

namespace nimbrel::test {

// The mean of the (2r + 1)-square around every pixel, border pixels repeated, as the window sum
// times floor(2^22 / area), rounded and shifted down by 22.
cv::Mat1b PlainBoxMean(const cv::Mat1b& src, int radius);

// The largest or smallest value of the (2r + 1)-square around every pixel, clipped to the plane.
cv::Mat1b PlainMax(const cv::Mat1b& src, int radius);
cv::Mat1b PlainMin(const cv::Mat1b& src, int radius);

// (a (255 - w) + b w + 128) >> 8 at every pixel.
cv::Mat1b PlainBlend(const cv::Mat1b& a, const cv::Mat1b& b, const cv::Mat1b& weight);

// Twice the size, by bilinear interpolation between sample centres with the edges repeated, in
// steps of 1/16 rounded half up.
cv::Mat1b PlainDoubled(const cv::Mat1b& src);

// The median of the (2r + 1)-square around (x, y), which lies inside the plane.
int PlainMedian(const cv::Mat1b& src, int x, int y, int radius);

// 255 where `pass` holds for the value, else 0.
template <typename Pass>
cv::Mat1b PlainMask(const cv::Mat1b& src, Pass pass) {
  cv::Mat1b mask(src.size());
  for (int i = 0; i < static_cast<int>(src.total()); ++i) mask(i) = pass(src(i)) ? 255 : 0;
  return mask;
}

}  // namespace nimbrel::test
