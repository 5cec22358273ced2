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
// A deep scene's pair is squeezed along the disparity's axis to no less than this part of its
// length; beyond that the depth would be too coarse to tell a face from what lies behind it.
constexpr int kMostSqueeze = 2;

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

// The range along an axis on which nearer is larger.
DisparityRange Along(const PairLayout& layout) {
  const DisparityRange range = layout.range;
  return NearerIsSmaller(layout.degree) ? DisparityRange{-range.max, -range.min} : range;
}

// Where the processor's search starts for a range that it covers, as CvpDepthEngine_Reached says.
int UsualStart(const PairLayout& layout) {
  if (layout.degree == 0) return layout.range.min < 0 ? std::min(layout.configuredMin, 0) : 0;
  return std::min(Along(layout).min, 0);
}

// Of the matcher's disparities from the processor's 0 on, those that its count reaches when a
// matcher's pixel takes filled / length of the processor's.
int Reach(int count, int filled, int length) {
  return static_cast<int>(int64_t{count - 1} * length / filled) + 1;
}

// Moves the right picture so that a disparity of `start` becomes the processor's 0.
void Align(PairViews pair, int degree, int start) {
  const int distance = -start;
  switch (degree) {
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

void Deliver(ConstView8 plane, View8 input, int degree, int filledWidth, Plane8& turned) {
  if (IsQuarterTurn(degree)) plane = Turn(plane, degree, turned);
  const View8 filled = input.Crop({0, 0, filledWidth, input.height});
  fcvScaleu8(plane.data, plane.width, plane.height, plane.pitch, filled.data, filled.width,
             filled.height, filled.pitch, kFcvBilinear);
  for (int y = 0; y < input.height; ++y) {
    std::fill(input.rowData(y) + filledWidth, input.rowData(y) + input.width,
              input.at(filledWidth - 1, y));
  }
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

DisparityRange CvpDepthEngine_Reached(const PairLayout& layout) {
  const DisparityRange along = Along(layout);
  return {std::min(UsualStart(layout), along.min), along.max};
}

PairPlacement CvpDepthEngine_Place(const PairLayout& layout, Size pairSize, Size inputSize) {
  const DisparityRange along = Along(layout);
  const int usualStart = UsualStart(layout);
  const int length = IsQuarterTurn(layout.degree) ? pairSize.height : pairSize.width;
  const int width = inputSize.width;
  if (layout.count <= 0 ||
      (usualStart <= along.min && along.max - usualStart < Reach(layout.count, width, length))) {
    return {usualStart, width};
  }
  // From the nearer of the usual start and the range's far end up to its near end, or as much of
  // that as the count reaches at the least squeeze.
  const int start = CvpDepthEngine_Reached(layout).min;
  const int64_t needed = int64_t{length} * (layout.count - 1) / std::max(along.max - start, 1);
  const int filled = static_cast<int>(
      std::clamp<int64_t>(needed, std::min(width, DivideRoundingUp(length, kMostSqueeze)), width));
  const DisparityRange searched = NearerIsSmaller(layout.degree)
                                      ? DisparityRange{layout.range.min, -start}
                                      : DisparityRange{start, layout.range.max};
  const DisparityRange cut =
      SearchWindow{layout.degree, searched, Reach(layout.count, filled, length)}.cut();
  return {NearerIsSmaller(layout.degree) ? -cut.max : cut.min, filled};
}

PairPlacement CvpDepthEngine_PrepareInputs(PairViews pair, PairViews inputs,
                                           const PairLayout& layout, Plane8& turned) {
  const PairPlacement placement =
      CvpDepthEngine_Place(layout, pair.left.size(), inputs.left.size());
  Align(pair, layout.degree, placement.start);
  Deliver(pair.left, inputs.left, layout.degree, placement.filledWidth, turned);
  Deliver(pair.right, inputs.right, layout.degree, placement.filledWidth, turned);
  return placement;
}

void CvpDepthEngine_UnpackOutput(const DfsOutputs& outputs, Size imageSize, int filledWidth,
                                 int degree, View8 disparity, View8 mask) {
  const Size oriented = IsQuarterTurn(degree) ? disparity.size().transposed() : disparity.size();
  const float scaleX = static_cast<float>(filledWidth) / static_cast<float>(oriented.width);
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
