/*
 * Generates stereo pairs from seeded textures, turns BGR pictures into camera buffers, and reduces
 * results to single scores. A layered scene is painted back to front, each layer cut twice from
 * one texture at an offset equal to its disparity, so the true disparity is known at each left
 * pixel. The area helpers use the same left-view proportions as the painted outlines and must
 * change along with them. All randomness comes from the seeds, and the order of the draws is part
 * of the result.
 */
#include "support/scenes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace nimbrel::test {
namespace {

using image::AsMat;
using image::ToCv;

// Integer division rounds down: for 640 x 480 the subject's area spans 268 to 371 across and 216
// to 360 down.
Rect PercentOf(Size size, Rect percent) {
  return {size.width * percent.left / 100, size.height * percent.top / 100,
          size.width * percent.right / 100, size.height * percent.bottom / 100};
}

// Adds grey noise of the given amplitude whose cells are `cell` pixels wide.
void AddNoise(cv::Mat3b& picture, int cell, int amplitude, cv::RNG& random) {
  // The extra cell each way keeps the grid from being empty when the picture is smaller than one
  // cell.
  cv::Mat noise(picture.size() / cell + cv::Size(1, 1), CV_8UC1);
  // The upper bound is exclusive, so amplitude 18 draws 0 to 36. The blend below subtracts 18
  // again, giving -18 to 18, and saturates at 0 and 255.
  random.fill(noise, cv::RNG::UNIFORM, 0, 2 * amplitude + 1);
  cv::resize(noise, noise, picture.size(), 0, 0, cv::INTER_LINEAR_EXACT);
  cv::cvtColor(noise, noise, cv::COLOR_GRAY2BGR);
  cv::addWeighted(picture, 1, noise, 1, -amplitude, picture);
}

// Tied values share the mean of their ranks.
cv::Mat1d RanksOf(const cv::Mat& map) {
  cv::Mat1d ranks;
  map.convertTo(ranks, CV_64F);
  std::vector<double> sorted(ranks.begin(), ranks.end());
  std::ranges::sort(sorted);
  for (double& value : ranks) {
    // `first` counts the smaller values and `last` those not larger, so 5, 7, 7, 9 get 0.5, 2, 2,
    // 3.5. The search needs the separate sorted copy, as `ranks` is overwritten during the loop.
    const auto [first, last] = std::equal_range(sorted.begin(), sorted.end(), value);
    value = static_cast<double>((first - sorted.begin()) + (last - sorted.begin())) / 2;
  }
  return ranks;
}

}  // namespace

cv::Mat3b MakeTexture(Size size, uint32_t seed, cv::Scalar meanColour) {
  constexpr int kPatches = 1500;
  const int longSide = std::max(size.width, size.height);
  const int grain = std::max(2, longSide / 400);

  cv::RNG random(seed * 7919ull + 1);
  cv::Mat3b texture(ToCv(size));
  texture.setTo(meanColour);
  for (int i = 0; i < kPatches; ++i) {
    // Braces fix the order of the draws from left to right, which parentheses would leave to the
    // compiler; the same seed then gives the same patches. Corners may start a little outside, so
    // patches also get cut by the left and top edges.
    const cv::Point corner{random.uniform(-grain, size.width), random.uniform(-grain, size.height)};
    const int largest = 2 * grain + longSide / 20;
    // The bound is exclusive, hence the 1. At 640 wide, grain is 2 and sides run from 4 to 36
    // pixels.
    const cv::Size extent{random.uniform(2 * grain, largest + 1),
                          random.uniform(2 * grain, largest + 1)};
    const cv::Scalar tint{random.uniform(-12., 12.), random.uniform(-12., 12.),
                          random.uniform(-12., 12.)};
    cv::rectangle(texture, {corner, extent},
                  meanColour + tint + cv::Scalar::all(random.uniform(-55, 56)), cv::FILLED);
  }
  AddNoise(texture, 4 * grain, 18, random);
  AddNoise(texture, grain, 14, random);
  return texture;
}

StereoScene MakeLayeredScene(Size size, uint32_t seed, LayerDepths depths) {
  const auto [w, h] = size;
  StereoScene scene{cv::Mat3b(h, w), cv::Mat3b(h, w), cv::Mat1f(h, w)};
  const auto addLayer = [&, w = w, h = h](double share, const cv::Scalar& colour,
                                          auto drawOutline) {
    const int disparity = static_cast<int>(std::lround(share * w));
    // The spare columns let the right view start `disparity` columns in and still be w wide. With
    // share 0.035 and w = 640 the disparity is 22, so texture column 100 shows at 100 on the left
    // and 78 on the right. Shares must not be negative, or the cuts would leave the texture. The
    // seed is captured by reference, so each layer gets its own texture.
    const cv::Mat3b texture = MakeTexture({w + disparity, h}, seed = seed * 31 + 7, colour);
    cv::Mat1b outline = cv::Mat1b::zeros(texture.size());
    drawOutline(outline);
    const cv::Rect inLeft(0, 0, w, h);
    const cv::Rect inRight(disparity, 0, w, h);
    texture(inLeft).copyTo(scene.left, outline(inLeft));
    texture(inRight).copyTo(scene.right, outline(inRight));
    scene.disparity.setTo(disparity, outline(inLeft));
  };

  // The background must come first: it covers every pixel of the freshly allocated, unset
  // pictures. After that, painting order and not disparity decides which layer hides another.
  addLayer(depths.background, {150, 130, 95}, [](cv::Mat1b& outline) { outline.setTo(255); });
  // The outline runs to the texture's full width, spare columns included, so the panel also
  // reaches the right edge of the right view.
  addLayer(depths.panel, {90, 150, 100}, [&](cv::Mat1b& outline) {
    cv::rectangle(outline, {size.width * 3 / 4, size.height / 2}, {outline.cols, outline.rows}, 255,
                  cv::FILLED);
  });
  addLayer(depths.subject, {100, 120, 175}, [&](cv::Mat1b& outline) {
    cv::ellipse(outline, {size.width / 2, size.height * 6 / 10},
                {size.width / 5, size.height * 4 / 10}, 0, 0, 360, 255, cv::FILLED);
  });
  return scene;
}

Rect SubjectArea(Size size) { return PercentOf(size, {42, 45, 58, 75}); }
Rect PanelArea(Size size) { return PercentOf(size, {82, 62, 94, 88}); }
Rect BackgroundArea(Size size) { return PercentOf(size, {10, 8, 24, 36}); }

TestImage ToCameraFormat(const cv::Mat3b& bgr, uint32_t format, int padding) {
  TestImage picture(format, {bgr.cols, bgr.rows}, padding);
  if (format == TD_COLOR_FMT_BGR24) {
    bgr.reshape(1).copyTo(AsMat(picture.luma()));
    return picture;
  }
  cv::Mat ycrcb;
  cv::cvtColor(bgr, ycrcb, cv::COLOR_BGR2YCrCb);
  std::array<cv::Mat, 3> planes;
  cv::split(ycrcb, planes.data());
  std::swap(planes[1], planes[2]);  // Y, U, V
  const bool fullHeight =
      image::IsOneOf(format, {TD_COLOR_FMT_YUYV, TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV16});
  const cv::Size half(bgr.cols / 2, fullHeight ? bgr.rows : bgr.rows / 2);
  if (half.empty()) {  // A side of 1: what little chroma there is stays neutral.
    if (format == TD_COLOR_FMT_YUYV) {
      const View8 packed = picture.luma();
      for (int y = 0; y < bgr.rows; ++y) {
        for (int x = 0; x < bgr.cols; ++x) {
          packed.at(2 * x, y) = planes[0].at<uint8_t>(y, x);
          packed.at(2 * x + 1, y) = 128;
        }
      }
      return picture;
    }
    planes[0].copyTo(AsMat(picture.luma()));
    for (int p = 1; p < image::LayoutOf(format).planeCount; ++p) Fill(picture.plane(p), 128);
    return picture;
  }
  for (int p : {1, 2}) {
    // Cropping to an even extent makes the scale exactly 2, so each chroma sample is the average
    // of whole pixel blocks. A width of 5 uses columns 0 to 3 and yields two samples.
    cv::resize(planes[p](cv::Rect(0, 0, half.width * 2, fullHeight ? bgr.rows : half.height * 2)),
               planes[p], half, 0, 0, cv::INTER_AREA);
  }
  if (format == TD_COLOR_FMT_YUYV) {
    const View8 packed = picture.luma();
    for (int y = 0; y < bgr.rows; ++y) {
      for (int x = 0; x < bgr.cols; ++x) {
        packed.at(2 * x, y) = planes[0].at<uint8_t>(y, x);
        // Even pixels carry U and odd ones V. At width 5, x / 2 is 2 for the last pixel but only
        // samples 0 and 1 exist, so it takes the U of the pair before.
        const int c = std::min(x / 2, half.width - 1);
        packed.at(2 * x + 1, y) = planes[x % 2 == 0 ? 1 : 2].at<uint8_t>(y, c);
      }
    }
    return picture;
  }
  planes[0].copyTo(AsMat(picture.luma()));
  if (format == TD_COLOR_FMT_GRAY) return picture;
  // These two formats store V ahead of U; the swap lets the code below write either order.
  if (image::IsOneOf(format, {TD_COLOR_FMT_NV21, TD_COLOR_FMT_YV12}))
    std::swap(planes[1], planes[2]);
  if (image::LayoutOf(format).planeCount == 2) {
    cv::merge(&planes[1], 2, AsMat(image::ChromaPairsOf(picture)));
  } else {
    for (int p : {1, 2}) planes[p].copyTo(AsMat(picture.plane(p)));
  }
  return picture;
}

cv::Mat Turned(const cv::Mat& picture, int degree) {
  if (degree % 360 == 0) return picture.clone();
  cv::Mat turned;
  // OpenCV numbers its rotation codes 0, 1, 2 for 90, 180 and 270 degrees clockwise. Other nonzero
  // turns have no code here.
  cv::rotate(picture, turned, cv::ROTATE_90_CLOCKWISE + degree / 90 - 1);
  return turned;
}

double RankCorrelation(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat1d x = RanksOf(a);
  cv::Mat1d y = RanksOf(b);
  x -= cv::mean(x);
  y -= cv::mean(y);
  const double scale = cv::norm(x) * cv::norm(y);
  // A constant map has equal ranks everywhere and so no spread; it scores 0 instead of dividing by
  // zero.
  return scale > 0 ? x.dot(y) / scale : 0;
}

double MeanOf(ConstView8 plane, Rect area) { return cv::mean(AsMat(plane.Crop(area)))[0]; }

double DetailOf(ConstView8 plane, Rect area) {
  cv::Mat laplacian;
  // Float output keeps the negative responses, which 8 bits would clip to 0.
  cv::Laplacian(AsMat(plane.Crop(area)), laplacian, CV_32F);
  cv::Scalar mean, deviation;
  cv::meanStdDev(laplacian, mean, deviation);
  return deviation[0] * deviation[0];
}

}  // namespace nimbrel::test
