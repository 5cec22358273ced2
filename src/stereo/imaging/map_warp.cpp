/*
 * Resamples a pair of coordinate maps through a homography, row by row. MapWarp_Compose builds the
 * transformation from input to output positions and passes on its inverse, because sampling starts
 * from the output. WarpRow reads both maps with the same weights, in groups of columns where the
 * walk is almost a pure translation and singly elsewhere.
 */
#include "stereo/imaging/map_warp.h"

#include "base/numeric.h"
#include "stereo/imaging/row_walk.h"

namespace nimbrel::stereo {
namespace {

using geometry::Mat3d;
using geometry::RemapTable;

constexpr int kGroup = 4;  // Columns that share their weights when a row is nearly a translation.

// A position along one axis. The fraction is taken before the index is limited.
struct Tap {
  Tap(float position, int lowest, int highest) {
    const int whole = Saturate<int>(position);
    // With `highest` at 638, position 700.25 ends at index 638 and keeps the fraction 0.25.
    index = std::clamp(whole, lowest, highest);
    fraction = position - static_cast<float>(whole);
  }

  int index;
  float fraction;
};

bool IsNearlyTranslation(const RowWalk& walk) {
  const float scale = 1 / walk.depth;
  // Within a group the source column goes up by exactly 1, so the true step must be close to it:
  // at 1.011 the fourth column is off by about 0.03.
  return walk.affine() && scale > 0.999 && scale < 1.001 && walk.stepX > 0.99 && walk.stepX < 1.01;
}

void WarpRow(ConstView<float> inX, ConstView<float> inY, RowWalk walk, std::span<float> outX,
             std::span<float> outY) {
  const auto sample = [&](int column, int left, int right, float fx, Tap y) {
    const int top = y.index;
    outX[column] = Bilinear(inX.rowData(top), inX.rowData(top + 1), left, right, fx, y.fraction);
    outY[column] = Bilinear(inY.rowData(top), inY.rowData(top + 1), left, right, fx, y.fraction);
  };
  const int width = static_cast<int>(outX.size());
  float scale = 1 / walk.depth;
  int column = 0;

  if (IsNearlyTranslation(walk)) {
    for (; column + kGroup <= width; column += kGroup, walk.Advance(kGroup)) {
      const Tap x(scale * walk.x, 0, inX.width - kGroup);
      const Tap y(scale * walk.y, 0, inX.height - kGroup);
      for (int k = 0; k < kGroup; ++k) {
        // With a width of 640 the index reaches 636, so the fourth column reads 639 and its right
        // neighbour must be held at 639.
        sample(column + k, x.index + k, std::min(x.index + k + 1, inX.width - 1), x.fraction, y);
      }
    }
  }

  const bool affine = walk.affine();
  const int border = affine ? 0 : 1;
  for (; column < width; ++column, walk.Advance()) {
    if (!affine) scale = 1 / walk.depth;
    const Tap x(scale * walk.x, border, inX.width - 2);
    const Tap y(scale * walk.y, border, inX.height - 2);
    sample(column, x.index, x.index + 1, x.fraction, y);
  }
}

// Moves the origin to the centre of a picture (direction 1), or the centre to the origin (-1).
Mat3d Centring(Size size, double direction) {
  const Size half = size / 2;
  return {{1, 0, direction * half.width, 0, 1, direction * half.height, 0, 0, 1}};
}

Mat3d Scaling(Scale scale) { return {{scale.x, 0, 0, 0, scale.y, 0, 0, 0, 1}}; }

}  // namespace

void MapWarp_Rows(const RemapTable& in, const Mat3d& outToIn, Rows rows, RemapTable& out) {
  const geometry::Mat3f h = outToIn.Cast<float>();
  for (int y : rows) {
    WarpRow(in.x, in.y, RowWalk(h, 0, static_cast<float>(y)), out.x.row(y), out.y.row(y));
  }
}

Mat3d MapWarp_Compose(const RemapTable& in, const Mat3d& homography, int degree, MapScales scales,
                      RemapTable& out) {
  Mat3d axes = geometry::Mat3_Identity<double>();
  Size inSize = in.size(), outSize = out.size();
  if (IsQuarterTurn(degree)) {
    axes = {{0, 1, 0, 1, 0, 0, 0, 0, 1}};
    // The homography works on swapped axes, so the sizes and the output scale are swapped to
    // match; the camera scale is already given along its axes.
    inSize = inSize.transposed();
    outSize = outSize.transposed();
    std::swap(scales.output.x, scales.output.y);
  }
  // Read from right to left: swap axes, centre the input, apply the camera scale, move to the
  // output's centre, apply the homography, scale about that centre, and swap back. The swap is its
  // own inverse, so `axes` serves at both ends.
  const Mat3d inToOut = axes * Centring(outSize, 1) * Scaling(scales.output) *
                        Centring(outSize, -1) * homography * Centring(outSize, 1) *
                        Scaling(scales.camera) * Centring(inSize, -1) * axes;
  MapWarp_Run(in, geometry::Mat3_Inverse(inToOut), out);
  return inToOut;
}

}  // namespace nimbrel::stereo
