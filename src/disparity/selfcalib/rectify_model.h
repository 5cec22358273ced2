// Two virtual cameras that are turned until matching points share a row, as a least-squares
// problem.
#pragma once

#include <span>
#include <vector>

#include "base/shapes.h"
#include "disparity/selfcalib/point_match.h"
#include "geometry/matrix.h"

namespace nimbrel::disparity {

enum class CameraFreedom {
  // Five angles and one focal length, all within fixed limits.
  kSixParameters,
  // Two focal lengths and the right principal point too, each tied to its start by a prior.
  kNineParameters,
};

// From each picture to its rectified form, at any scale.
struct HomographyPair {
  geometry::Mat3f left;
  geometry::Mat3f right;
};

class RectifyModel {
 public:
  // Angles are radians. A focal length is (width + height) * 3^parameter, and the principal point
  // is a multiple of the picture's centre.
  enum Parameter {
    kLeftYaw,
    kLeftRoll,
    kRightPitch,
    kRightYaw,
    kRightRoll,
    kLeftFocal,  // Of both cameras when there are six parameters.
    kRightFocal,
    kRightCentreX,
    kRightCentreY,
  };
  using Parameters = std::span<const float>;

  // The matches are in pixels of pictures of `size`, and must outlive the model.
  RectifyModel(std::span<const PointMatch> matches, Size size, CameraFreedom freedom, float focal);

  const std::vector<float>& initial() const { return initial_; }
  int matchCount() const { return static_cast<int>(matches_.size()); }

  bool Allows(Parameters parameters) const;

  // The signed Sampson error of every match in pixels, followed by the priors.
  std::vector<float> Residuals(Parameters parameters) const;

  // One row for each parameter, one column for each residual.
  geometry::Matrix<float> TransposedJacobian(Parameters parameters) const;

  // Both use the left focal length. They keep each picture's centre on the middle column, and the
  // left one's on the middle row too.
  HomographyPair Homographies(Parameters parameters) const;

 private:
  struct Camera;

  bool hasPriors() const { return freedom_ == CameraFreedom::kNineParameters; }
  int residualCount() const;
  Camera LeftCamera(Parameters parameters) const;
  Camera RightCamera(Parameters parameters) const;
  std::vector<geometry::Mat3f> FundamentalDerivatives(const Camera& left,
                                                      const Camera& right) const;

  std::span<const PointMatch> matches_;
  CameraFreedom freedom_;
  PointF centre_;
  float focalUnit_;
  std::vector<float> initial_;
};

}  // namespace nimbrel::disparity
