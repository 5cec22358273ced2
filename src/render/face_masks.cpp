/*
 * Finds the faces in focus in a map of blur levels and draws a soft mask of the sharp part of
 * each. A face's box is clipped, tested and grown to a head region, whose patch of the unchanged
 * map must pass a coverage and a fragment test. The patch is then cut at a threshold, pulled to
 * the colour edges by a guided filter, faded by level, smoothed and put through a curve. Levels
 * around the head are raised face by face, but softened in one pass after the last face.
 */
#include "render/face_masks.h"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "image/kernels/masks.h"
#include "image/kernels/median.h"
#include "image/kernels/morphology.h"
#include "image/kernels/percentiles.h"
#include "image/mat_bridge.h"
#include "render/guided/guided_filter.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

constexpr int kOuterMargin = 12;  // Map pixels.

// A gentle S that firms up the finished mask.
// clang-format off
constexpr image::ToneCurve kFaceMaskCurve = {
      0,   0,   0,   1,   1,   1,   1,   2,   2,   2,   2,   2,   2,   2,   3,   3,
      3,   4,   4,   4,   5,   5,   6,   6,   7,   7,   8,   8,   8,   9,   9,  10,
     11,  11,  12,  13,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,
     25,  26,  27,  28,  29,  30,  32,  33,  35,  36,  37,  38,  39,  40,  41,  42,
     43,  44,  46,  47,  48,  49,  50,  51,  53,  54,  55,  56,  57,  59,  60,  62,
     63,  64,  65,  67,  68,  69,  70,  71,  73,  74,  75,  76,  78,  79,  80,  81,
     83,  84,  86,  87,  89,  90,  92,  93,  95,  96,  98,  99, 100, 102, 103, 104,
    105, 107, 108, 109, 110, 112, 113, 114, 116, 117, 118, 120, 121, 122, 123, 125,
    126, 127, 129, 130, 132, 133, 134, 136, 137, 139, 140, 141, 143, 144, 146, 147,
    148, 150, 151, 152, 154, 155, 156, 158, 159, 160, 162, 163, 165, 166, 167, 169,
    170, 171, 173, 174, 176, 177, 179, 180, 182, 183, 185, 186, 188, 189, 191, 192,
    194, 195, 197, 198, 199, 201, 202, 204, 205, 207, 208, 210, 211, 212, 214, 215,
    216, 217, 218, 219, 221, 222, 223, 224, 225, 227, 228, 230, 231, 232, 233, 235,
    236, 237, 238, 239, 240, 241, 242, 243, 244, 245, 246, 246, 247, 248, 248, 249,
    250, 250, 251, 251, 252, 252, 253, 253, 253, 254, 254, 254, 254, 254, 254, 254,
    255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
};
// clang-format on

// A face counts as in focus when a tenth of it is.
bool Bokeh_FaceBoxSharp(ConstView8 levels, Rect box, int levelStart) {
  return image::Histogram_Percentiles(levels.Crop(box), 100).low <= levelStart;
}

// The fragment test counts pixels, so it looks at large patches in a smaller copy.
Plane8 ShrunkForTest(ConstView8 patch) {
  constexpr int kLargestSide = 350;
  constexpr float kShrunkSide = 280;
  const int side = std::max(patch.width, patch.height);
  if (side <= kLargestSide) return Plane8::CopyOf(patch);
  // A patch of 700 x 350 gets scale 0.4 and becomes 280 x 140. The lower bound of 1 keeps a very
  // narrow patch from losing a whole dimension: 1000 x 3 would otherwise end with height 0.
  const float scale = kShrunkSide / side;
  Plane8 shrunk({std::max(static_cast<int>(patch.width * scale), 1),
                 std::max(static_cast<int>(patch.height * scale), 1)});
  cv::resize(image::AsMat(patch), image::AsMat(shrunk.view()), image::ToCv(shrunk.size()), 0, 0,
             cv::INTER_LINEAR);
  return shrunk;
}

// The mask without whatever is thinner than about 25 pixels.
Plane8 Opened(ParallelEngine* pool, ConstView8 mask) {
  Plane8 result = Plane8::CopyOf(mask);
  Plane8 next(mask.size());
  // All erosions run before the first dilation: what vanishes in between cannot grow back, while
  // the rest regains roughly its old outline. The swap leaves the latest pass in `result`.
  for (const auto pass : {image::Kernel_Erode3, image::Kernel_Dilate3}) {
    for (int i = 0; i < 3; ++i) {
      pass(pool, kBands, result, next);
      std::swap(result, next);
    }
  }
  return result;
}

// The level below which a face's patch counts as sharp, if the face needs repair and allows it.
std::optional<int> RepairThreshold(ParallelEngine* pool, ConstView8 patch, BlurRange range,
                                   int discs) {
  const int steps = std::clamp(discs, 16, 22);
  const float step = range.Step(steps);
  // The coverage test uses a generous threshold, half of the steps above levelStart. The fragment
  // test below uses the stricter one that is also returned.
  const int halfBlurred = static_cast<int>(step * steps * 0.5 + range.levelStart);
  if (!Bokeh_FaceTestCoverage(pool, patch, halfBlurred)) return std::nullopt;

  // Three steps of the range that the patch alone would have, kept within two to three real ones.
  const double highest = ExtremesOf(patch).highest;
  // The patch's own range runs from 15 % to 90 % of its highest level: a highest level of 200
  // gives 30 to 180.
  const BlurRange local{static_cast<int>(highest * 1.5 / 10),
                        static_cast<int>(highest - highest / 10)};
  // The patch can move the threshold only within one step. With a real step of 4 and levelStart
  // 20, it lies between 28 and 32, whatever the local range says.
  const int threshold =
      static_cast<int>(std::clamp(3 * local.Step(steps), 2 * step, 3 * step) + range.levelStart);
  if (!Bokeh_FaceTestFragments(pool, patch, threshold)) return std::nullopt;
  return threshold;
}

Status FollowColourEdges(ParallelEngine* pool, ConstView<Triple8> colour, View8 mask) {
  ZebGuidedFilterParam param = ZebGuidedFilter_GetDefaultParam();
  // About 1 % of the shorter side: the radius stays 3 below 364 pixels and reaches its limit of 7
  // at 637.
  param.radius = std::clamp(static_cast<int>(std::min(mask.width, mask.height) * 0.011), 3, 7);
  param.eps = 6.5025f;  // (1 % of the range)^2
  param.subsample = 2;

  // The filter is built around the colours of this one patch, so each face needs its own. Init
  // must come before Create, and Create before the mask is filtered.
  GuidedFilterPtr filter;
  NIMBREL_RETURN_IF_ERROR(ZebGuidedFilter_Init(filter, GuidedFilterMode::kSubsampled));
  NIMBREL_RETURN_IF_ERROR(
      ZebGuidedFilter_Create(pool, *filter, image::RecordOf(TD_COLOR_FMT_BGR24, colour), param, 1));
  const ImageRecord record = image::RecordOf(TD_COLOR_FMT_GRAY, mask);
  // The mask is both input and output, so the hard threshold mask is replaced by the filtered one.
  return ZebGuidedFilter_Filter(pool, *filter, record, record);
}

// Falls from 255 to 0 between an eighth and a half of the patch's high levels.
image::ToneCurve FadeWithLevel(ConstView8 levels) {
  // With a high level of 160, the fade starts at 20 and ends at 80: level 20 gives 255, level 50
  // gives 128, and 80 or more gives 0. If `high` is below 2, the loop does not run, which also
  // avoids dividing by zero, and the whole curve stays 0.
  const int high = image::Histogram_Percentiles(levels, 20).high;
  const int from = high / 8;
  const int to = high / 2;
  image::ToneCurve fade{};
  for (int level = 0; level < to; ++level) {
    fade[level] = level < from ? 255 : 255 - (level - from) * 255 / (to - from);
  }
  return fade;
}

Status Bokeh_FaceRefineMask(ParallelEngine* pool, ConstView8 levels, ConstView<Triple8> colour,
                            int threshold, View8 mask) {
  image::Mask_BelowThreshold(pool, kBands, levels, mask, threshold);
  NIMBREL_RETURN_IF_ERROR(FollowColourEdges(pool, colour, mask));

  // The filter also leaks into background of the face's colour.
  Plane8 faded(levels.size());
  // Erosion gives each pixel the lowest level around it, so the fade sets in slightly outside the
  // sharp part and spares its rim.
  image::Morph_Erode3x3(pool, kBands, levels, faded);
  const image::ToneCurve fade = FadeWithLevel(levels);
  for (int y = 0; y < mask.height; ++y) {
    // `faded` holds levels on the way in and mask values on the way out. The shift makes 255 times
    // 255 come out as 254, which the final curve lifts back to 255.
    std::ranges::transform(
        faded.row(y), mask.row(y), faded.row(y).begin(),
        [&](uint8_t level, uint8_t value) { return (fade[level] * value) >> 8; });
  }

  // A patch too small for the median's window does without it.
  if (image::Median_Filter(pool, kBands, faded, mask, 9) != Status::kOk) Copy(faded.view(), mask);
  LookUp(pool, mask, kFaceMaskCurve, mask);
  return Status::kOk;
}

// The blur creeps under the rim of the head, where the mask then decides.
void Bokeh_FaceRaiseLevels(ParallelEngine* pool, ConstView8 original, Rect grown, View8 levels) {
  // The maxima are taken from the unchanged copy, so where two heads overlap the levels are not
  // spread a second time.
  image::Max7x7_Plane8(pool, kBands, original.Crop(grown), levels.Crop(grown));
}

// One direction of a box, with half its length added at either end and as much again at the crown.
std::pair<int, int> Grow(int from, int length, bool crownBefore, bool crownAfter) {
  // For a box from 100 to 140, the plain result is 80 to 160. A crown before it gives 60 to 160, a
  // crown after it 80 to 180.
  const int start = from - (crownBefore ? length : length / 2);
  return {start, start + (crownBefore || crownAfter ? 5 * length / 2 : 2 * length)};
}

}  // namespace

FaceRegion Bokeh_FaceRegion(const Face& face, Size map) {
  const auto [left, right] =
      Grow(face.box.left, face.box.width(), face.code == kCrownLeft, face.code == kCrownRight);
  const auto [top, bottom] =
      Grow(face.box.top, face.box.height(), face.code == kCrownUp, face.code == kCrownDown);
  const Rect outer{left - kOuterMargin, top - kOuterMargin, right + kOuterMargin,
                   bottom + kOuterMargin};
  // Each rectangle is clipped on its own, so at the edge of the map the outer one may have less
  // margin or none.
  return {Rect{left, top, right, bottom}.ClippedTo(map), outer.ClippedTo(map)};
}

bool Bokeh_FaceTestCoverage(ParallelEngine* pool, ConstView8 levels, int threshold) {
  Plane8 sharp(levels.size());
  image::Mask_BelowThreshold(pool, kBands, levels, sharp, threshold);
  bool covered = false;
  SiftBlobs(sharp, image::Connectivity::kEight, [&](const image::FloodFillRegion& blob) {
    // One blob has to meet all three conditions. In a patch of 100 x 200 it must be wider than 90,
    // higher than 180 and larger than 14000 pixels. The area rules out a thin frame that merely
    // touches all sides.
    covered |= blob.bounds.width() > static_cast<int>(0.9 * levels.width) &&
               blob.bounds.height() > static_cast<int>(0.9 * levels.height) &&
               blob.area > static_cast<int>(0.7 * levels.height * levels.width);
    return true;
  });
  return !covered;
}

bool Bokeh_FaceTestFragments(ParallelEngine* pool, ConstView8 levels, int threshold) {
  constexpr int kFragmentArea = 300;
  constexpr int kTooManyFragments = 4;
  Plane8 thin = ShrunkForTest(levels);
  image::Mask_BelowThreshold(pool, kBands, thin, thin, threshold);
  // What opening removes is what differs between the two masks, so `thin` now holds just the
  // narrow parts. The opened copy is complete before `thin` is overwritten.
  image::Mask_AbsDiffThreshold(pool, kBands, thin, Opened(pool, thin), thin, 1);

  int fragments = 0;
  try {
    SiftBlobs(thin, image::Connectivity::kEight, [&](const image::FloodFillRegion& blob) {
      // Areas are counted in the copy, after any shrinking. Specks of up to 300 pixels are
      // ignored; three larger fragments still pass, the fourth fails the face.
      if (blob.area > kFragmentArea) ++fragments;
      return true;
    });
  } catch (const std::bad_alloc&) {
    return false;  // A face that cannot be judged is left alone.
  }
  return fragments < kTooManyFragments;
}

Status Bokeh_FaceMasks(ParallelEngine* pool, const FaceList& faces, ConstView<Triple8> colorGuide,
                       BlurRange range, int discs, View8 levels, View8 faceLevelMap) {
  // Patches and maxima are read from this copy, because `levels` changes from face to face.
  const Plane8 original = Plane8::CopyOf(levels);
  Plane8 repaired = Plane8::Filled(levels.size(), 0);
  Fill(faceLevelMap, 0);

  for (Face face : faces) {
    // Clipping comes first, since the region and the crops need a box inside the map. The focus
    // test after it reads `levels` as earlier faces left them, so the order of faces can matter
    // where heads overlap.
    face.box = face.box.ClippedTo(levels.size());
    if (face.box.empty() || !Bokeh_FaceBoxSharp(levels, face.box, range.levelStart)) continue;
    const FaceRegion region = Bokeh_FaceRegion(face, levels.size());
    const ConstView8 patch = original.view().Crop(region.outer);
    const std::optional<int> threshold = RepairThreshold(pool, patch, range, discs);
    if (!threshold) continue;

    // An error ends the stage at once, with the levels of earlier faces raised but not yet
    // softened.
    NIMBREL_RETURN_IF_ERROR(Bokeh_FaceRefineMask(pool, patch, colorGuide.Crop(region.outer),
                                                 *threshold, faceLevelMap.Crop(region.outer)));
    Bokeh_FaceRaiseLevels(pool, original, region.grown, levels);
    Fill(repaired.view().Crop(region.grown), 255);
  }
  // Softening waits for the union of all repaired regions, so overlapping heads are softened once.
  SoftenWhere(pool, repaired, levels);
  return Status::kOk;
}

}  // namespace nimbrel::render
