#include "stereo/matcher/range_probe.h"

#include <algorithm>

#include "stereo/matcher/context.h"
#include "stereo/matcher/frame_steps.h"
#include "stereo/matcher/rectification_update.h"
#include "stereo/rectify/disparity_range.h"

namespace nimbrel::stereo {
namespace {

int Overlap(DisparityRange a, DisparityRange b) {
  return std::max(std::min(a.max, b.max) - std::max(a.min, b.min) + 1, 0);
}

}  // namespace

RangeVerdict JudgeSearch(DisparityRange seen, DisparityRange search, DisparityRange fresh) {
  if (seen.span() < 0) return RangeVerdict::kUnknown;
  const int held = Overlap(seen, search);
  return held < seen.count() && Overlap(seen, fresh) > held ? RangeVerdict::kStale
                                                            : RangeVerdict::kHolds;
}

RangeVerdict StereoMatch_ProbeRange(StereoMatchContext& context, const ImageRecord& main,
                                    const ImageRecord& aux) {
  if (context.mode != Mode::kVideo || context.pipeline.firstFrame) return RangeVerdict::kUnknown;
  SampleWorkingPair(context, {main, aux});
  // A history of its own, so that this pair's own fit gives the range, as after a reset that finds
  // no better fit in its history; the matcher's history is left as it is.
  RectifyHistory fresh;
  Rectification probe = context.rectification;
  if (!StereoMatch_RectifyPair(context.left.workGray, context.right.workGray, context.mode,
                               context.degree, fresh, probe)) {
    return RangeVerdict::kUnknown;
  }
  const float scale = IsQuarterTurn(context.degree) ? context.rectScale.y : context.rectScale.x;
  const DisparityRange seen = {probe.range.min + kRangeMargin, probe.range.max - kRangeMargin};
  return JudgeSearch(seen, context.rectification.range,
                     SearchRange(probe.range, context.mode, context.degree, scale));
}

}  // namespace nimbrel::stereo
