#include "stereo/matcher/rectification_update.h"

#include "stereo/imaging/map_warp.h"
#include "stereo/rectify/disparity_range.h"

namespace nimbrel::stereo {
namespace {

constexpr DisparityRange kWideRange = {-30, 90};
constexpr int kFarthestNearEnd = -20;  // Along an axis on which nearer is larger.
constexpr int kWidestSpan = 60;

DisparityRange Widened(DisparityRange range, int by) { return {range.min - by, range.max + by}; }

DisparityRange Nearest(DisparityRange range, int degree) {
  return SearchWindow{degree, range, kMaxDisparityCount}.cut();
}

DisparityRange DetailedSearchRange(DisparityRange range, int degree, float scale) {
  constexpr int kNarrowestSpan = 35;
  if (range.span() > kMaxDisparityCount) range = Nearest(range, degree);
  range.max = std::max(range.max, range.min + kNarrowestSpan);
  const auto scaled = [scale](int end) {
    return static_cast<int>(scale * static_cast<float>(end));
  };
  return Nearest({scaled(range.min), scaled(range.max)}, degree);
}

void ComposeMaps(StereoMatchContext& context) {
  Rectification& rectification = context.rectification;
  const auto compose = [&](CameraState& camera, geometry::Mat3d& homography, Scale scale) {
    homography = MapWarp_Compose(camera.maps, homography, context.degree,
                                 {.output = context.rectScale, .camera = scale}, camera.rectMaps);
  };
  compose(context.left, rectification.homographies.left, {});
  compose(context.right, rectification.homographies.right,
          {1 / rectification.auxScale.x, 1 / rectification.auxScale.y});
  rectification.inverses = rectification.homographies.Inverse();
}

bool Estimate(StereoMatchContext& context, decltype(SearchRange)& searchRange) {
  if (!StereoMatch_RectifyPair(context.left.workGray, context.right.workGray, context.mode,
                               context.degree, context.history, context.rectification)) {
    return false;
  }
  // Only a video keeps its rectification from pair to pair.
  if (context.mode == Mode::kVideo) context.job.rectifyPending = false;
  context.auxShiftRows = 0;
  ComposeMaps(context);
  DisparityRange& range = context.rectification.range;
  range = searchRange(range, context.mode, context.degree,
                      IsQuarterTurn(context.degree) ? context.rectScale.y : context.rectScale.x);
  return true;
}

}  // namespace

DisparityRange SearchRange(DisparityRange estimated, Mode mode, int degree, float scale) {
  if (mode != Mode::kVideo) return DetailedSearchRange(estimated, degree, scale);
  // The fixed margin gives way to one that grows with the depth of the scene. Where that makes the
  // range deeper than the check allows, the margin at the far end gives way first, and the range
  // keeps its near end, where the subject is; it never loses what the matches saw, so that a scene
  // that is deeper still is refused.
  constexpr int kLeastMargin = 2;
  const DisparityRange seen = Widened(estimated, -kRangeMargin);
  const int thirds = degree == 3 ? 2 : 1;
  const DisparityRange widened = Widened(seen, (seen.max - seen.min) * thirds / 3 + kLeastMargin);
  const DisparityRange cut = SearchWindow{degree, widened, kWidestSpan + 1}.cut();
  const DisparityRange needed = Widened(seen, kLeastMargin);
  return cut.min <= needed.min && cut.max >= needed.max ? cut : widened;
}

DisparityRange StagedSearchRange(DisparityRange estimated, Mode mode, int degree, float scale) {
  if (mode != Mode::kVideo) return DetailedSearchRange(estimated, degree, scale);
  constexpr int kMarginTakenBack = 15, kCountStep = 4;
  const DisparityRange range = Widened(estimated, -kMarginTakenBack);
  const int count = (range.max - range.min + kCountStep) / kCountStep * kCountStep;
  return Nearest({range.min, range.min + count - 1}, degree);
}

bool StereoMatch_UpdateRectification(StereoMatchContext& context, bool estimate, uint32_t flags) {
  const bool allowed = (flags & ~kForceWideRange) == 0;
  if (estimate && allowed && !Estimate(context, SearchRange)) return false;

  DisparityRange& range = context.rectification.range;
  if ((flags & kForceWideRange) != 0) range = kWideRange;
  // A range whose near end lies so far behind infinity shows nothing; at degree codes 1 and 2 that
  // end is the bottom.
  const int nearEnd = SearchWindow{context.degree, range, 1}.nearEnd();
  const bool usable = (NearerIsSmaller(context.degree) ? -nearEnd : nearEnd) >= kFarthestNearEnd &&
                      range.span() > 0 && range.span() <= kWidestSpan;
  if (!usable) context.job.rectifyPending = true;
  return usable;
}

void StereoMatch_UpdateRectificationStaged(StereoMatchContext& context) {
  // In every mode: the staged driver goes on only when nothing is pending.
  std::atomic<bool>& pending = context.job.rectifyPending;
  if (pending && Estimate(context, StagedSearchRange)) pending = false;
}

}  // namespace nimbrel::stereo
