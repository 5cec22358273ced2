// Generated scenes whose depth is known, and ways to score what the library makes of them.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "support/planes.h"

namespace nimbrel::test {

// Coloured patches with corners and grain at every scale, around a mean colour. BGR.
cv::Mat3b MakeTexture(Size size, uint32_t seed, cv::Scalar meanColour = cv::Scalar::all(128));

// A rectified pair: left(x, y) shows what right(x - disparity(x, y), y) shows.
struct StereoScene {
  cv::Mat3b left;
  cv::Mat3b right;
  cv::Mat1f disparity;  // Pixels; larger is nearer.
};

// The disparities of its layers, as shares of the width.
struct LayerDepths {
  double background = 0.003;
  double panel = 0.018;
  double subject = 0.035;
};

// An oval subject in the middle, a panel at the lower right and a background.
StereoScene MakeLayeredScene(Size size, uint32_t seed = 1, LayerDepths depths = {});

// Areas of that scene that lie well inside one layer.
Rect SubjectArea(Size size);
Rect PanelArea(Size size);
Rect BackgroundArea(Size size);

// A BGR picture as a camera delivers it: full range, in NV21, NV12, NV16, YV12, I420, planar 4:2:2,
// YUYV, GRAY or BGR24. An odd width gives YUYV a last pixel without chroma of its own.
TestImage ToCameraFormat(const cv::Mat3b& bgr, uint32_t format = TD_COLOR_FMT_NV21,
                         int padding = 4);

// Turned clockwise by 0, 90, 180 or 270 degrees.
cv::Mat Turned(const cv::Mat& picture, int degree);

// The rank correlation of two maps of any one-channel type: 1 when they order all pixels alike.
double RankCorrelation(const cv::Mat& a, const cv::Mat& b);

double MeanOf(ConstView8 plane, Rect area);

// How much fine detail an area holds: the variance of its Laplacian.
double DetailOf(ConstView8 plane, Rect area);

}  // namespace nimbrel::test
