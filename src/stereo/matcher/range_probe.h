// Whether a video's search range still holds its scene.
#pragma once

#include "korvane_nimbrel_front.h"
#include "stereo/matcher/stereo_match.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

enum class RangeVerdict {
  kUnknown,  // The pair gave no estimate: too few matches, say, or a covered lens.
  kHolds,
  kStale,  // A fresh estimate would search more of what the pair shows.
};

// `seen` is the range of disparities that a pair's feature matches span, `search` the range being
// searched and `fresh` the one that an estimate from that pair would search. Stale when `search`
// misses some of `seen` and `fresh` holds more of it: a subject nearer than the search reaches, a
// room farther, or both at once after the phone was turned to another scene. A search that was
// cut to its widest count already holds all it can, and is then not stale.
RangeVerdict JudgeSearch(DisparityRange seen, DisparityRange search, DisparityRange fresh);

// Estimates the rectification of a pair of video frames afresh, as a reset would, without changing
// what the matcher uses, and judges its current search by it. Call it between Process calls, from
// the thread that calls Process; a running depth task is left alone. Throws std::bad_alloc.
RangeVerdict StereoMatch_ProbeRange(StereoMatchContext& context, const ImageRecord& main,
                                    const ImageRecord& aux);

}  // namespace nimbrel::stereo
