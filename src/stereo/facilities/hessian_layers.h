// General blob detectors over box-filter Hessian responses: layers of responses sampled on a grid,
// a detector over a ladder of filter sizes and one whose filter size follows the picture's area.
#pragma once

#include <cstdint>
#include <vector>

#include "base/buffer.h"
#include "base/status.h"
#include "image/image_record.h"
#include "stereo/features/keypoint.h"
#include "stereo/imaging/integral_image.h"

namespace nimbrel::stereo {

// Integral image of a GRAY picture. kInvalidArgument (with a message) for a null plane or another
// format, kNoMemory when memory runs out; `out` is then as it was.
Status IntegralImage_Create(const ImageRecord& gray, IntegralImage& out);
Status IntegralImage_CreateFromGray(ConstView8 gray, IntegralImage& out);

// Hessian determinants, saturated, and trace signs, on a grid of cells `step` pixels apart.
struct ResponseLayer {
  int width = 0;  // In cells.
  int height = 0;
  int step = 1;    // Pixels from one cell to the next.
  int filter = 9;  // Side of the box filter in pixels, 3 times an odd lobe.
  Buffer<int32_t> responses;
  Buffer<uint8_t> traceSigns;
};

// Cleared. Throws std::bad_alloc.
ResponseLayer ResponseLayer_Create(int width, int height, int step, int filter);

// The response of this layer at the cell that (row, col) of the coarser layer `src` covers.
int32_t ResponseLayer_GetResponse(const ResponseLayer& layer, int row, int col,
                                  const ResponseLayer& src);
uint8_t ResponseLayer_GetTraceSign(const ResponseLayer& layer, int row, int col);

// Fills every cell with the response at its pixel, and 0 where the filter does not fit.
void ResponseLayer_Fill(ResponseLayer& layer, IntegralView integral);

struct FastHessianState {
  const IntegralImage* integral = nullptr;
  Size size;
  std::vector<ResponseLayer> layers;  // Of the last run.
  int octaves = 1;                    // 1 to 5.
  int layerParameter = 4;             // 1 to 4; neither detector reads it.
  int step = 2;                       // Pixels between the cells of the finest layers, 1 to 8.
  int threshold = 0;
};

void FastHessian_SetImage(FastHessianState& state, const IntegralImage& integral);

// Values out of range take the defaults: 1 octave, layer parameter 4, step 2.
void FastHessian_SetParams(FastHessianState& state, int octaves, int layerParameter, int step,
                           int threshold);

// Builds the layers of the configured octaves and returns up to `capacity` peaks of the filter-15
// layer: cells where the filter fits whose response reaches the threshold and each of their eight
// neighbours'. Throws std::bad_alloc.
std::vector<SurfKeypoint> FastHessian_GetIpoints(FastHessianState& state, int capacity);

// One layer whose filter grows with the square root of the picture's area; each peak moves to the
// strongest pixel around its cell that exceeds the threshold, or is dropped when none does. Throws
// std::bad_alloc.
std::vector<SurfKeypoint> FastHessian_GetIpointsSingleScale(FastHessianState& state, int capacity);

}  // namespace nimbrel::stereo
