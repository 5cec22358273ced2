/*
 * Models two cameras by a short parameter vector and rates it against point matches. The
 * parameters become a left and a right Camera, whose ray matrices combine into a fundamental
 * matrix; Residuals and TransposedJacobian evaluate each match's constraint and its derivatives on
 * that matrix. Both have to agree on the order of parameters and residuals, and with priors on one
 * more residual per parameter. Homographies turns a parameter vector into the pair of mappings
 * that align the rows.
 */
#include "disparity/selfcalib/rectify_model.h"

#include <algorithm>
#include <cmath>

#include "geometry/rotation.h"

namespace nimbrel::disparity {

using geometry::Mat3f;
using Vec3f = geometry::Vec3<float>;

namespace {

// The focal length is a power of three, and the derivative of 3^p is this times 3^p.
constexpr float kLogOfThree = 1.0986123f;
// Straying 0.01 from a starting value costs as much as a residual of 1.
constexpr float kPriorWeight = 100;

// The limits of the six-parameter model.
constexpr double kMaxAngle = 0.2;
constexpr double kMaxFocalChange = 0.1;  // As a fraction of the starting exponent.

// A rotation's derivative by its angle is the rotation times the one of these for its axis.
constexpr Mat3f kAboutX = geometry::CrossMatrix(Vec3f{1, 0, 0});
constexpr Mat3f kAboutY = geometry::CrossMatrix(Vec3f{0, 1, 0});
constexpr Mat3f kAboutZ = geometry::CrossMatrix(Vec3f{0, 0, 1});

// For matrices that take pixels to rays, in a frame whose x axis is the baseline.
Mat3f Fundamental(const Mat3f& leftRays, const Mat3f& rightRays) {
  // Two rays and the baseline lie in one plane when left . (x cross right) = 0, which comes to
  // left y / z = right y / z, that is, equal rows. The left point stands on the left of the
  // product, so this is the transpose of the matrix in EpipolarFit.
  return Mat3_Transpose(leftRays) * kAboutX * rightRays;
}

// A match's epipolar constraint, and its gradient by the four coordinates. Both are linear in the
// fundamental matrix, so the matrix's derivative gives theirs.
struct Constraint {
  // `value` is built from byX1 and byY1, so it must stay declared after them: members are
  // initialised in the order of declaration.
  Constraint(const Mat3f& f, const PointMatch& match)
      : byX2(f(0, 0) * match.x1 + f(1, 0) * match.y1 + f(2, 0)),
        byY2(f(0, 1) * match.x1 + f(1, 1) * match.y1 + f(2, 1)),
        byX1(f(0, 0) * match.x2 + f(0, 1) * match.y2 + f(0, 2)),
        byY1(f(1, 0) * match.x2 + f(1, 1) * match.y2 + f(1, 2)),
        value(match.x1 * byX1 + match.y1 * byY1 +
              (f(2, 0) * match.x2 + f(2, 1) * match.y2 + f(2, 2))) {}

  float GradientDot(const Constraint& other) const {
    return byX2 * other.byX2 + byY2 * other.byY2 + byX1 * other.byX1 + byY1 * other.byY1;
  }
  float GradientLength() const { return std::sqrt(GradientDot(*this)); }

  float byX2, byY2, byX1, byY1;
  float value;
};

Mat3f Intrinsics(float focal, PointF centre) {
  return {{focal, 0, centre.x, 0, focal, centre.y, 0, 0, 1}};
}

}  // namespace

// A ray is pitched first, then yawed, then rolled. Each derivative below puts the axis matrix next
// to the rotation it belongs to and leaves the other factors alone.
struct RectifyModel::Camera {
  float pitch, yaw, roll;
  float focal;
  PointF centre;

  Mat3f RollAndYaw() const { return geometry::RotationZ(roll) * geometry::RotationY(yaw); }
  Mat3f Rotation() const { return RollAndYaw() * geometry::RotationX(pitch); }
  Mat3f InverseIntrinsics() const {
    // The inverse has the same form as the matrix itself. With focal 500 and centre 320, column
    // 820 becomes 820 / 500 - 0.64 = 1.
    return Intrinsics(1 / focal, {-centre.x / focal, -centre.y / focal});
  }
  Mat3f Rays() const { return Rotation() * InverseIntrinsics(); }

  // The derivatives of Rays().
  Mat3f ByPitch() const { return Rotation() * kAboutX * InverseIntrinsics(); }
  Mat3f ByYaw() const {
    return RollAndYaw() * kAboutY * geometry::RotationX(pitch) * InverseIntrinsics();
  }
  // Roll is the outermost rotation and commutes with its own axis matrix, which can therefore
  // stand in front.
  Mat3f ByRoll() const { return kAboutZ * Rays(); }
  Mat3f ByFocalExponent() const {
    Mat3f change = InverseIntrinsics() * -kLogOfThree;
    // The other entries are proportional to 1 / focal; this one is the constant 1 and has no
    // derivative.
    change(2, 2) = 0;
    return Rotation() * change;
  }
  // The centre is a parameter times half the picture size, so `shift` is that half size, in one
  // coordinate at a time.
  Mat3f ByCentre(PointF shift) const {
    return Rotation() * Mat3f{{0, 0, -shift.x / focal, 0, 0, -shift.y / focal, 0, 0, 0}};
  }
};

RectifyModel::RectifyModel(std::span<const PointMatch> matches, Size size, CameraFreedom freedom,
                           float focal)
    : matches_(matches),
      freedom_(freedom),
      centre_{size.width * 0.5f, size.height * 0.5f},
      focalUnit_(static_cast<float>(size.width + size.height)) {
  // Inverts focal = unit * 3^exponent, so `focal` has to be positive. For 640 x 480 the unit is
  // 1120: a focal length of 1120 gives 0, and 3360 gives 1.
  const float exponent = std::log(focal / focalUnit_) / kLogOfThree;
  initial_ = {0, 0, 0, 0, 0, exponent, exponent, 1, 1};
  // Leaves five angles and one focal exponent, which both cameras then share.
  if (!hasPriors()) initial_.resize(kRightFocal);
}

int RectifyModel::residualCount() const {
  return matchCount() + (hasPriors() ? static_cast<int>(initial_.size()) : 0);
}

// Turning both cameras together about the baseline changes no constraint, so one angle would be
// undetermined; the left pitch is held at 0.
RectifyModel::Camera RectifyModel::LeftCamera(Parameters p) const {
  return {0, p[kLeftYaw], p[kLeftRoll], focalUnit_ * std::pow(3.f, p[kLeftFocal]), centre_};
}

RectifyModel::Camera RectifyModel::RightCamera(Parameters p) const {
  const float focal = focalUnit_ * std::pow(3.f, p[hasPriors() ? kRightFocal : kLeftFocal]);
  const PointF centre =
      hasPriors() ? PointF{p[kRightCentreX] * centre_.x, p[kRightCentreY] * centre_.y} : centre_;
  return {p[kRightPitch], p[kRightYaw], p[kRightRoll], focal, centre};
}

bool RectifyModel::Allows(Parameters parameters) const {
  // With priors, the penalty in the residuals takes the place of hard limits.
  if (hasPriors()) return true;
  const auto small = [](float angle) { return std::abs(angle) <= kMaxAngle; };
  // Relies on the angles coming before kLeftFocal. A starting exponent of -0.5 may move between
  // -0.55 and -0.45.
  return std::ranges::all_of(parameters.first(kLeftFocal), small) &&
         std::abs(parameters[kLeftFocal] - initial_[kLeftFocal]) <=
             kMaxFocalChange * std::abs(initial_[kLeftFocal]);
}

std::vector<float> RectifyModel::Residuals(Parameters parameters) const {
  const Mat3f fundamental =
      Fundamental(LeftCamera(parameters).Rays(), RightCamera(parameters).Rays());
  std::vector<float> residuals(residualCount());
  std::ranges::transform(matches_, residuals.begin(), [=](const PointMatch& match) {
    const Constraint constraint(fundamental, match);
    // The Sampson distance, a first-order estimate in pixels of how far the match is from fitting.
    // For equal, unrotated cameras, rows 10 and 12 give 2 / sqrt(2) = 1.41.
    return constraint.value / constraint.GradientLength();
  });
  for (int k = 0; matchCount() + k < residualCount(); ++k) {
    residuals[matchCount() + k] = kPriorWeight * (parameters[k] - initial_[k]);
  }
  return residuals;
}

std::vector<Mat3f> RectifyModel::FundamentalDerivatives(const Camera& left,
                                                        const Camera& right) const {
  const auto ofLeft = [&](const Mat3f& change) { return Fundamental(change, right.Rays()); };
  const auto ofRight = [&](const Mat3f& change) { return Fundamental(left.Rays(), change); };
  // The order is that of the parameter indices. The fundamental matrix is linear in either
  // camera's rays, so replacing one camera's rays by their derivative gives the derivative of the
  // whole.
  std::vector<Mat3f> derivatives = {ofLeft(left.ByYaw()),
                                    ofLeft(left.ByRoll()),
                                    ofRight(right.ByPitch()),
                                    ofRight(right.ByYaw()),
                                    ofRight(right.ByRoll()),
                                    ofLeft(left.ByFocalExponent()),
                                    ofRight(right.ByFocalExponent()),
                                    ofRight(right.ByCentre({centre_.x, 0})),
                                    ofRight(right.ByCentre({0, centre_.y}))};
  // A shared focal length moves both cameras, so its derivative is the sum of the two. This has to
  // come before the resize, which drops the right one.
  if (!hasPriors()) derivatives[kLeftFocal] = derivatives[kLeftFocal] + derivatives[kRightFocal];
  derivatives.resize(initial_.size());
  return derivatives;
}

geometry::Matrix<float> RectifyModel::TransposedJacobian(Parameters parameters) const {
  const Camera left = LeftCamera(parameters);
  const Camera right = RightCamera(parameters);
  const Mat3f fundamental = Fundamental(left.Rays(), right.Rays());
  const std::vector<Mat3f> derivatives = FundamentalDerivatives(left, right);

  geometry::Matrix<float> jacobian(static_cast<int>(derivatives.size()), residualCount());
  for (int k = 0; k < jacobian.rows(); ++k) {
    const Mat3f derivative = derivatives[k];
    std::ranges::transform(matches_, jacobian.row(k).begin(), [=](const PointMatch& match) {
      const Constraint constraint(fundamental, match);
      const Constraint change(derivative, match);
      const float length = constraint.GradientLength();
      // The quotient rule for value / length, where the length's own derivative is
      // GradientDot(change) / length.
      return change.value / length -
             constraint.value * constraint.GradientDot(change) / (length * length * length);
    });
    // A prior depends on its own parameter alone, hence one entry per row.
    if (hasPriors()) jacobian(k, matchCount() + k) = kPriorWeight;
  }
  return jacobian;
}

HomographyPair RectifyModel::Homographies(Parameters parameters) const {
  const Camera left = LeftCamera(parameters);
  const Mat3f intrinsics = Intrinsics(left.focal, centre_);
  // Where the middle of the camera's picture lands under a rotation, before any recentring.
  const auto centreUnder = [&](const Mat3f& rotation, const Camera& camera) {
    const Vec3f mapped =
        intrinsics * rotation * camera.InverseIntrinsics() * Vec3f{centre_.x, centre_.y, 1};
    return PointF{mapped[0] / mapped[2], mapped[1] / mapped[2]};
  };
  // Turning both cameras about the baseline keeps the rows aligned.
  const Mat3f tilt =
      geometry::RotationX(std::atan2(centreUnder(left.Rotation(), left).y - centre_.y, left.focal));
  const auto homography = [&](const Camera& camera) {
    const Mat3f rotation = tilt * camera.Rotation();
    // Moves the picture sideways until its middle is in the middle column: with 320 as the centre
    // and 350 as the mapped column, 290 takes off the 30. Rows are unaffected, as both pictures
    // share the focal length and centre_.y.
    const PointF recentred = {2 * centre_.x - centreUnder(rotation, camera).x, centre_.y};
    return Intrinsics(left.focal, recentred) * rotation * camera.InverseIntrinsics();
  };
  return {homography(left), homography(RightCamera(parameters))};
}

}  // namespace nimbrel::disparity
