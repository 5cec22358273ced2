// The guided image filter (He, Sun and Tang): smooths a picture while following the edges of a
// second one, the guide. In every window the output is fitted as a linear function of the guide.
//
// Calling order: Init, Create (once for each guide), Filter any number of times. Dropping the
// handle is Uninit. All of them report lack of memory as kNoMemory, and say on standard output
// when they have finished or why the work failed.
#pragma once

#include <memory>

#include "base/status.h"
#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"

namespace nimbrel::render {

enum class GuidedFilterMode {
  kFull = 1,
  kSubsampled = 2,  // Fits on a coarser grid, and applies the fit to the full guide.
};

struct ZebGuidedFilterParam {
  int radius = 5;       // In pixels of the guide; from 1 to 32767.
  float eps = 650.25f;  // In squared levels; above 0. Edges with less variance are smoothed away.
  int subsample = 4;    // kSubsampled only: from 1 to the guide's shorter side.
};

constexpr ZebGuidedFilterParam ZebGuidedFilter_GetDefaultParam() { return {}; }

struct ZebGuidedFilterCtx;

void ZebGuidedFilter_Uninit(ZebGuidedFilterCtx* ctx) noexcept;

struct GuidedFilterDestroyer {
  void operator()(ZebGuidedFilterCtx* ctx) const noexcept { ZebGuidedFilter_Uninit(ctx); }
};
using GuidedFilterPtr = std::unique_ptr<ZebGuidedFilterCtx, GuidedFilterDestroyer>;

// A failure leaves `out` as it was.
Status ZebGuidedFilter_Init(GuidedFilterPtr& out, GuidedFilterMode mode);

// Copies a GRAY or BGR24 guide and computes all that depends on it alone, for pictures of
// `channels` channels, 1 or 3. Any earlier guide is dropped, also by a call that fails.
Status ZebGuidedFilter_Create(ParallelEngine* pool, ZebGuidedFilterCtx& ctx,
                              const ImageRecord& guide, const ZebGuidedFilterParam& param,
                              int channels);

// `src` and `dst` are both GRAY or both BGR24, of the guide's size and of one pitch, and may be the
// same picture. A failure leaves `dst` untouched.
Status ZebGuidedFilter_Filter(ParallelEngine* pool, ZebGuidedFilterCtx& ctx, const ImageRecord& src,
                              const ImageRecord& dst);

}  // namespace nimbrel::render
