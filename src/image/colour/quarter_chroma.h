// Between NV21 and its variant with one chroma pair for every 4 x 4 pixels. These are the only
// workers that filter chroma.
//
// They convert the source's size, and no chroma of a partial 4 x 4 block. The two records may share
// their luma plane. The statuses are those of ColorWorker.
#pragma once

#include "image/image_record.h"

namespace nimbrel::image {

// Each pair is the mean of 2 x 2 pairs.
KernelStatus ColorCvt_NV21ToNV21Quarter(const ImageRecord& src, const ImageRecord& dst);

// Also clears what follows each row, up to the next one. In place it clears the whole of the NV21
// chroma plane outside the result.
KernelStatus ColorCvt_NV21ToNV21Quarter_V2(const ImageRecord& src, const ImageRecord& dst);

// Interpolates towards the pairs above and to the left. The chroma planes must not overlap.
KernelStatus ColorCvt_NV21QuarterToNV21(const ImageRecord& src, const ImageRecord& dst);

// Puts each pair on an even column of an odd row, and interpolates between them. Works in place.
KernelStatus ColorCvt_NV21QuarterToNV21_V2(const ImageRecord& src, const ImageRecord& dst);

}  // namespace nimbrel::image
