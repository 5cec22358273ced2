// The pictures a cascade learns from: faces drawn into windows as the scan meets them, and what
// is no face.
#pragma once

#include <array>
#include <vector>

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
const std::vector<FaceInfo>& InfoOf(const FaceData& data, Pose pose, Split split);

// The smallest share of a window, or of a verification window, that a chip's face fills.
double ChipLeast();
// The largest lean, in degrees, of a window that a chip's face fills to `share`, for the window
// to stay within the reach of an upright one at ChipLeast(): beyond it lies the made-up blur.
double ChipLean(double share);

// Which crops samples are drawn from. A face to be found is a chip with the probability
// `chipShare` (`turnedChipShare` for half profiles) when both kinds exist; a negative share draws
// every crop alike. A face that serves as a negative never is one, lest a cascade learn to tell
// the chips' blurred margins apart.
class FacePicker {
 public:
  FacePicker(const FaceData& data, double chipShare, double turnedChipShare);
  // Indices into FacesOf(data, pose, split); -1 when there is no crop to draw.
  int Positive(Pose pose, Split split, FaceRandom& random) const;
  // Every crop that Positive may draw.
  const std::vector<int>& Drawn(Pose pose, Split split) const;
  int Plain(Pose pose, Split split, FaceRandom& random) const;

 private:
  static int Any(const std::vector<int>& crops, FaceRandom& random);
  std::array<double, 2> chipShare_;                                     // [turned]
  std::array<std::array<std::vector<int>, 3>, 2> plain_, chips_, all_;  // [turned][split]
};

// Something that is no face, to be scanned: a background (most), a face turned away from
// upright, or a flat, noisy, graded or grey-framed picture like those the scan meets. With
// `turn` >= 0 the background is the turn-th of the list of every picture in each of its eight
// turns and mirror images, so that mining meets them all; with -1 one at random.
cv::Mat Confuser(const FaceData& data, const FacePicker& picker, Pose pose, Split split,
                 FaceRandom& random, const TrainSettings& settings, int64_t turn = -1);

// `source` shrunk by a factor drawn evenly in log between 1 and the one that leaves a window's
// side; empty when the picture is smaller than a window.
cv::Mat AtRandomScale(const cv::Mat& source, FaceRandom& random);

// A face at a size the scan must not take for one, for a scanning cascade: a part of a face far
// too large for the window, or a whole head far too small with what surrounds it, shifted a
// little. The picture is scanned as it is, so that no window frames the face at its size. Empty
// when there is no crop with real margins.
cv::Mat FacePart(const FaceData& data, const FacePicker& picker, Pose pose, Split split,
                 FaceRandom& random, const TrainSettings& settings);

// Stage t's jitter: the scan's early stages also see faces a level apart and off the grid. A chip
// is never drawn much smaller than the window, which would show its made-up margins.
Placement PixelPlacement(Pose pose, int stage, bool chip, FaceRandom& random,
                         const TrainSettings& settings);

}  // namespace nimbrel::face::train
