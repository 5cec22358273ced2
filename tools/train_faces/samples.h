// The pictures a cascade learns from: faces drawn into windows as the scan meets them, and what
// is no face.
#pragma once

#include <opencv2/core.hpp>

#include "common.h"
#include "data.h"
#include "trainer.h"

namespace nimbrel::face::train {

// Where the face sits in the window, and how it looks.
struct Placement {
  double dx = 0, dy = 0;  // Of the face centre from the window's, in window pixels.
  double size = 1;        // Face window side over the window side.
  double angle = 0;       // Degrees; positive leans the crown to the left.
  bool mirror = false;
};

// Leaning faces centre on 30 degrees, 15 either way; half profiles lean up to 15 degrees.
double PoseAngle(Pose pose, FaceRandom& random, const TrainSettings& settings);

// The crop (face window 40 x 40 about (32, 32)) drawn into a side x side picture, its face
// window centred on (cx, cy) and `faceSide` pixels wide.
cv::Mat DrawFace(const cv::Mat& crop, int side, double cx, double cy, double faceSide, double angle,
                 bool mirror);

// Light from dim to glaring, with gamma, side light, blur and noise.
void Photometric(cv::Mat& picture, FaceRandom& random, const TrainSettings& settings);

// A copy turned by a multiple of 90 degrees (transform & 3), mirrored first when transform & 4.
cv::Mat Transformed(const cv::Mat& picture, int transform);

const std::vector<cv::Mat>& FacesOf(const FaceData& data, Pose pose, Split split);

// Something that is no face, to be scanned: a background (most), a face turned away from
// upright, or a flat, noisy, graded or grey-framed picture like those the scan meets.
cv::Mat Confuser(const FaceData& data, Pose pose, Split split, FaceRandom& random,
                 const TrainSettings& settings);

// `source` shrunk by a factor drawn evenly in log between 1 and the one that leaves a window's
// side; empty when the picture is smaller than a window.
cv::Mat AtRandomScale(const cv::Mat& source, FaceRandom& random);

// A face at a size the scan must not take for one, for a scanning cascade: a part of a face far
// too large for the window, or a whole head far too small with what surrounds it, shifted a
// little. The picture is scanned as it is, so that no window frames the face at its size.
cv::Mat FacePart(const FaceData& data, Pose pose, Split split, FaceRandom& random,
                 const TrainSettings& settings);

// Stage t's jitter: the scan's early stages also see faces a level apart and off the grid.
Placement PixelPlacement(Pose pose, int stage, FaceRandom& random, const TrainSettings& settings);

}  // namespace nimbrel::face::train
