#include "disparity/refine/face_repair.h"

#include <algorithm>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "base/numeric.h"
#include "disparity/refine/domain_transform.h"
#include "disparity/refine/regions.h"
#include "image/kernels/flood_fill.h"
#include "image/kernels/masks.h"
#include "image/kernels/morphology.h"
#include "image/mat_bridge.h"

namespace nimbrel::disparity {
namespace {

using image::Connectivity;

constexpr int kBands = 8;

// Heads longer than this are closed at a reduced size. Pixels.
constexpr int kLongestFullSizeHead = 350;
constexpr float kReducedSide = 280;
constexpr int kClosingPasses = 3;

// The repair gives up at more patches of this area than that.
constexpr int kBusyPatchArea = 300;
constexpr int kMostBusyPatches = 3;

constexpr int kIslandLevels = 9;
constexpr int kSmallestIsland = 16;
constexpr float kLargestIsland = 200;

constexpr int kSmallestSpeck = 5;
constexpr double kLargestSpeck = 35;  // In a map whose longer side is kReferenceSide.
constexpr double kReferenceSide = 1008;
constexpr int kLargePatchArea = 200;

// In the mask of changes, besides the PatchClass values.
constexpr uint8_t kChanged = 255;
constexpr uint8_t kVisited = 128;
constexpr uint8_t kCounted = 127;

Plane8 Resized(ConstView8 src, Size size) {
  Plane8 dst(size);
  cv::resize(image::AsMat(src), image::AsMat(dst), image::ToCv(size), 0, 0, cv::INTER_LINEAR);
  return dst;
}

Plane8 Closed(ParallelEngine* pool, ConstView8 src) {
  Plane8 result = Plane8::CopyOf(src);
  Plane8 spare(src.size());
  for (const auto kernel : {image::Kernel_Dilate3, image::Kernel_Erode3}) {
    for (int pass = 0; pass < kClosingPasses; ++pass) {
      kernel(pool, kBands, result, spare);
      std::swap(result, spare);
    }
  }
  return result;
}

// kChanged where the two differ by more than a quarter of the map's range.
Plane8 ChangesBetween(ParallelEngine* pool, ConstView8 a, ConstView8 b, image::LevelRange range) {
  Plane8 mask(a.size());
  image::Mask_AbsDiffThreshold(pool, kBands, a, b, mask, (range.high - range.low) / 4);
  return mask;
}

// Paints each patch of kChanged with kVisited, then hands over one of its pixels and its area.
void ForEachPatch(View8 mask, image::FloodFillRing& ring, FunctionRef<void(Point, int)> visit) {
  for (int y = 0; y < mask.height; ++y) {
    const std::span<const uint8_t> row = mask.row(y);
    for (int x = 0; x < mask.width; ++x) {
      if (row[x] != kChanged) continue;
      visit({x, y}, FloodFill_Scanline(mask, {x, y}, kVisited, Connectivity::kEight, ring).area);
    }
  }
}

bool IsBusy(View8 changes) {
  image::FloodFillRing ring;
  int patches = 0;
  ForEachPatch(changes, ring, [&](Point, int area) { patches += area > kBusyPatchArea ? 1 : 0; });
  return patches > kMostBusyPatches;
}

void ClassifyPatches(View8 changes, ConstView8 matched, int largestSpeck) {
  image::FloodFillRing ring;
  ForEachPatch(changes, ring, [&](Point seed, int area) {
    if (area >= kSmallestSpeck && area <= largestSpeck) {
      FloodFill_Scanline(changes, seed, kSmallPatch, Connectivity::kEight, ring);
    } else if (area > std::max(2 * largestSpeck, kLargePatchArea)) {
      const int measured =
          FloodFill_CountOne(changes, matched, seed, kCounted, Connectivity::kEight, ring)
              .counts[0];
      if (2 * measured > area) {
        FloodFill_Scanline(changes, seed, kMatchedPatch, Connectivity::kEight, ring);
      }
    }
  });
}

// A copy of `disparity` with 0 in its islands.
Plane8 WithoutIslands(ParallelEngine* pool, ConstView8 disparity, image::LevelRange range,
                      int largestIsland) {
  Plane8 result = Plane8::CopyOf(disparity);
  Plane8 labels(disparity.size());
  Disparity_Quantize(pool, disparity, labels, range.low, range.high, kIslandLevels);
  RegionCleanup_Single(labels, kIslandLevels, result,
                       {kSmallestIsland, largestIsland, Connectivity::kEight});
  return result;
}

// The inner rectangle of the picture. Where it starts on an odd pixel, its chroma is a pixel off.
ColourPlanes InnerPicture(const ColourPlanes& picture, const FaceRegion& region, Point inset) {
  const Point corner = {region.outer.left / 2 + inset.x / 2, region.outer.top / 2 + inset.y / 2};
  const Size size = {(region.inner.width() + 1) / 2, (region.inner.height() + 1) / 2};
  return {picture.luma.Crop(region.inner), picture.chroma.Crop(Rect::At(corner, size))};
}

// Returns false, with the map as it was, when the face's surroundings are too busy.
bool RepairFace(ParallelEngine* pool, const RepairGuide& guide, const Face& face, View8 disparity) {
  const FaceRegion region = FaceRegion_Rect(face, disparity.size());
  const View8 outer = disparity.Crop(region.outer);

  const bool reduced = region.inner.size().longerSide() > kLongestFullSizeHead;
  const float scale = reduced ? kReducedSide / static_cast<float>(outer.size().longerSide()) : 1;
  const auto scaled = [=](int side) {
    return std::max(static_cast<int>(static_cast<float>(side) * scale), 1);
  };
  const Plane8 work = Resized(outer, {scaled(outer.width), scaled(outer.height)});
  Plane8 closed = Closed(pool, work);
  Plane8 classes = ChangesBetween(pool, closed, work, guide.range);
  if (IsBusy(classes)) return false;
  if (reduced) closed = Resized(closed, outer.size());

  const float areaFactor = 1 / Square(scale);
  const auto largestSpeck = static_cast<float>(
      kLargestSpeck * Square<double>(disparity.size().longerSide()) / Square(kReferenceSide));
  const Plane8 islands =
      WithoutIslands(pool, outer, guide.range, static_cast<int>(areaFactor * kLargestIsland));
  classes = ChangesBetween(pool, outer, closed, guide.range);
  ClassifyPatches(classes, guide.matched.Crop(region.outer),
                  static_cast<int>(areaFactor * largestSpeck));

  const Point inset = {region.inner.left - region.outer.left, region.inner.top - region.outer.top};
  const Rect inner = Rect::At(inset, region.inner.size());
  const MergeSources sources = {closed.view().Crop(inner), islands.view().Crop(inner),
                                classes.view().Crop(inner),
                                InnerPicture(guide.picture, region, inset)};
  FaceRegion_Merge(pool, sources, FaceRegion_MedianColour(guide.picture, face.box),
                   outer.Crop(inner));
  // The default sigmas are never refused.
  static_cast<void>(DomainTransform_Filter(pool, outer));
  return true;
}

}  // namespace

void Disparity_RepairFaces(ParallelEngine* pool, const RepairGuide& guide, const FaceList& faces,
                           View8 disparity) {
  for (const Face& face : faces) {
    if (face.box.ClippedTo(disparity.size()).empty()) continue;
    if (!RepairFace(pool, guide, face, disparity)) return;
  }
}

}  // namespace nimbrel::disparity
