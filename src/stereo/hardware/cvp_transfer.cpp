#include "stereo/hardware/cvp_transfer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/numeric.h"
#include "platform/fastcv/fastcv.h"
#include "stereo/imaging/morphology.h"

namespace nimbrel::stereo {
namespace {

constexpr int kTurnedPitchMultiple = 128;

// The moves leave the pixels that nothing replaces, and do nothing unless 0 < |distance| < side. A
// negative distance moves the other way.

void MoveLeft(View8 plane, int distance) {
  if (distance == 0 || std::abs(distance) >= plane.width) return;
  const int from = std::max(distance, 0), to = std::max(-distance, 0);
  for (int y = 0; y < plane.height; ++y) {
    std::memmove(plane.rowData(y) + to, plane.rowData(y) + from, plane.width - std::abs(distance));
  }
}

void MoveUp(View8 plane, int distance) {
  if (distance < 0) {
    MoveUp({plane.rowData(plane.height - 1), plane.width, plane.height, -plane.pitch}, -distance);
    return;
  }
  if (distance == 0) return;
  for (int y = distance; y < plane.height; ++y) {
    std::ranges::copy(plane.row(y), plane.rowData(y - distance));
  }
}

void Mirror(View8 plane) {
  for (int y = 0; y < plane.height; ++y) std::ranges::reverse(plane.row(y));
}

// Where the processor's search begins, along an axis on which nearer is larger: the range's far end
// where it lies on the other side of 0, else 0. A search that cannot reach the range's near end
// from there is moved to end at it.
int SearchStart(const PairLayout& layout) {
  const DisparityRange range = layout.range;
  const DisparityRange along =
      NearerIsSmaller(layout.degree) ? DisparityRange{-range.max, -range.min} : range;
  int start = std::min(along.min, 0);
  if (layout.degree == 0) start = range.min < 0 ? std::min(layout.configuredMin, 0) : 0;
  if (layout.reach && along.max > start + *layout.reach) start = along.max - *layout.reach;
  return start;
}

// Moves the right picture so that a disparity of SearchStart becomes the processor's 0.
void Align(PairViews pair, const PairLayout& layout) {
  const int distance = -SearchStart(layout);
  switch (layout.degree) {
    case 0:
      MoveLeft(pair.right, distance);
      break;
    case 1:
      MoveUp(pair.right, -distance);
      break;
    case 2:
      Mirror(pair.left);
      Mirror(pair.right);
      MoveLeft(pair.right, distance);
      break;
    default:
      MoveUp(pair.right, distance);
  }
}

ConstView8 Turn(ConstView8 plane, int degree, Plane8& turned) {
  turned.Resize({RoundUpTo(plane.height, kTurnedPitchMultiple), plane.width});
  const View8 view = turned.view().Crop(Rect::Of(plane.size().transposed()));
  fcvRotateImageu8(plane.data, plane.width, plane.height, plane.pitch, view.data, view.pitch,
                   degree == 1 ? kFcvRotate90 : kFcvRotate270);
  return view;
}

void Deliver(ConstView8 plane, View8 input, int degree, Plane8& turned) {
  if (IsQuarterTurn(degree)) plane = Turn(plane, degree, turned);
  fcvScaleu8(plane.data, plane.width, plane.height, plane.pitch, input.data, input.width,
             input.height, input.pitch, kFcvBilinear);
}

// Where turning or mirroring a plane of that size takes one of its pixels.
Point Oriented(Point p, Size size, int degree) {
  switch (degree) {
    case 0:
      return p;
    case 1:
      return {size.height - 1 - p.y, p.x};
    case 2:
      return {size.width - 1 - p.x, p.y};
    default:
      return {p.y, size.width - 1 - p.x};
  }
}

}  // namespace

void CvpDepthEngine_PrepareInputs(PairViews pair, PairViews inputs, const PairLayout& layout,
                                  Plane8& turned) {
  Align(pair, layout);
  Deliver(pair.left, inputs.left, layout.degree, turned);
  Deliver(pair.right, inputs.right, layout.degree, turned);
}

void CvpDepthEngine_UnpackOutput(const DfsOutputs& outputs, Size imageSize, int degree,
                                 View8 disparity, View8 mask) {
  const Size oriented = IsQuarterTurn(degree) ? disparity.size().transposed() : disparity.size();
  const float scaleX = static_cast<float>(imageSize.width) / static_cast<float>(oriented.width);
  const float scaleY = static_cast<float>(imageSize.height) / static_cast<float>(oriented.height);
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      const Point p = Oriented({x, y}, disparity.size(), degree);
      const int index =
          DfsTiledIndex(static_cast<int>(scaleX * static_cast<float>(p.x)),
                        static_cast<int>(scaleY * static_cast<float>(p.y)), imageSize.width);
      disparity.at(x, y) = outputs.disparity[index];
      mask.at(x, y) = (outputs.mask[index / 8] >> index % 8 & 1) != 0 ? kMaskSet : 0;
    }
  }
}

}  // namespace nimbrel::stereo
