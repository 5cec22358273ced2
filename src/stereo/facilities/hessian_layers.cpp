/*
 * Finds blob keypoints by sampling box-filter Hessian responses of an integral image into grids of
 * cells and keeping the cells that no neighbour exceeds. The integral image is built first and
 * handed to a state together with the parameters, then either detector runs on that state. Each
 * run clears the state's layers and rebuilds them, so they can be read until the next run. Both
 * detectors stop at `capacity` while going row by row, so a full result holds the first peaks met,
 * not the strongest.
 */
#include "stereo/facilities/hessian_layers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "base/numeric.h"
#include "stereo/features/fast_hessian.h"
#include "stereo/imaging/isqrt.h"

namespace nimbrel::stereo {
namespace {

// Keypoint scales are this many times the filter's side.
constexpr float kScalePerFilterPixel = 0.1333f;
// Must equal the second filter of the first octave, because the scan of that layer takes its
// border and keypoint scale from here.
constexpr int kScanFilter = 15;
constexpr int kMaxOctaves = 5;

const char* SourceName() {
  const char* const slash = std::strrchr(__FILE__, '/');
  return slash != nullptr ? slash + 1 : __FILE__;
}

// The filters of each octave beyond what the earlier ones built, and the factor of its step.
struct Octave {
  int filters[3];
  int count;
};
constexpr Octave kOctaves[kMaxOctaves] = {
    {{9, 15, 21}, 3}, {{39, 51}, 2}, {{75, 99}, 2}, {{147, 195}, 2}, {{291, 387}, 2}};

// The response at a pixel, and nothing where the filter reaches past the picture or its first row
// or column.
HessianResponse ResponseAt(IntegralView integral, int x, int y, int filter) {
  // Filter 15 has a border of 7, so x may run from 8 to integral.width - 8, and the lobe passed on
  // below is 5.
  const int border = (filter - 1) / 2;
  if (x - border < 1 || y - border < 1 || x + border > integral.width - 1 ||
      y + border > integral.height - 1) {
    return {0, false};
  }
  return FastHessian_Response(integral, x, y, filter / 3);
}

// Equal neighbours do not disqualify a cell, so two equal cells side by side can both be peaks.
// Indices are not checked: callers must keep `row` and `col` off the outermost cells of the layer.
bool IsPeak(const ResponseLayer& layer, int row, int col) {
  const int32_t centre = layer.responses[row * layer.width + col];
  for (int y = row - 1; y <= row + 1; ++y) {
    for (int x = col - 1; x <= col + 1; ++x) {
      if (layer.responses[y * layer.width + x] > centre) return false;
    }
  }
  return true;
}

}  // namespace

Status IntegralImage_Create(const ImageRecord& gray, IntegralImage& out) {
  if (gray.plane[0] == nullptr) {
    std::printf("NULL pointer error, %s, line %d\n", SourceName(), __LINE__);
    return Status::kInvalidArgument;
  }
  if (gray.format != TD_COLOR_FMT_GRAY) {
    std::printf("Image's format should be TD_COLOR_FMT_GRAY, %s, line %d\n", SourceName(),
                __LINE__);
    return Status::kInvalidArgument;
  }
  try {
    // Built aside and moved in at the end, so running out of memory leaves `out` alone.
    IntegralImage integral;
    IntegralImage_Build(image::LumaOf(gray), integral);
    out = std::move(integral);
  } catch (const std::bad_alloc&) {
    std::printf("NULL pointer error, %s, line %d\n", SourceName(), __LINE__);
    return Status::kNoMemory;
  }
  return Status::kOk;
}

Status IntegralImage_CreateFromGray(ConstView8 gray, IntegralImage& out) {
  return IntegralImage_Create(image::RecordOf(TD_COLOR_FMT_GRAY, gray), out);
}

ResponseLayer ResponseLayer_Create(int width, int height, int step, int filter) {
  // A negative size counts as no cells, and the product is formed in size_t so that it cannot
  // overflow an int.
  const size_t cells = static_cast<size_t>(std::max(width, 0)) * std::max(height, 0);
  ResponseLayer layer{
      width, height, step, filter, Buffer<int32_t>(cells, 0), Buffer<uint8_t>(cells, 0)};
  return layer;
}

int32_t ResponseLayer_GetResponse(const ResponseLayer& layer, int row, int col,
                                  const ResponseLayer& src) {
  // Scaling the flat index scales row and column alike: with 40 cells across here and 20 in `src`,
  // (3, 4) gives (3 * 40 + 4) * 2 = 248, which is row 6, column 8. An index outside the layer
  // gives 0.
  const int64_t scale = src.width > 0 ? layer.width / src.width : 0;
  const int64_t index = (int64_t{row} * layer.width + col) * scale;
  return index >= 0 && index < int64_t(layer.responses.size()) ? layer.responses[index] : 0;
}

uint8_t ResponseLayer_GetTraceSign(const ResponseLayer& layer, int row, int col) {
  return layer.traceSigns[static_cast<size_t>(row) * layer.width + col];
}

void ResponseLayer_Fill(ResponseLayer& layer, IntegralView integral) {
  for (int r = 0; r < layer.height; ++r) {
    for (int c = 0; c < layer.width; ++c) {
      const HessianResponse response =
          ResponseAt(integral, c * layer.step, r * layer.step, layer.filter);
      layer.responses[r * layer.width + c] = Saturate<int32_t>(response.determinant);
      layer.traceSigns[r * layer.width + c] = response.traceSign ? 1 : 0;
    }
  }
}

void FastHessian_SetImage(FastHessianState& state, const IntegralImage& integral) {
  // Only the address is kept, so the integral image must outlive the runs that use this state.
  state.integral = &integral;
  state.size = integral.size();
}

void FastHessian_SetParams(FastHessianState& state, int octaves, int layerParameter, int step,
                           int threshold) {
  // The detector relies on this range: it indexes kOctaves with it and reads layer 1 without a
  // check.
  state.octaves = octaves >= 1 && octaves <= kMaxOctaves ? octaves : 1;
  state.layerParameter = layerParameter >= 1 && layerParameter <= 4 ? layerParameter : 4;
  state.step = step >= 1 && step <= 8 ? step : 2;
  state.threshold = threshold;
}

std::vector<SurfKeypoint> FastHessian_GetIpoints(FastHessianState& state, int capacity) {
  state.layers.clear();
  std::vector<SurfKeypoint> keypoints;
  if (state.integral == nullptr) return keypoints;
  const IntegralView integral = state.integral->view();
  for (int o = 0; o < state.octaves; ++o) {
    // The step doubles with each octave: 2, 4, 8 and so on from a step of 2. Further octaves add
    // layers to the state but no keypoints, since just one layer of the first is scanned.
    const int step = state.step << o;
    for (int i = 0; i < kOctaves[o].count; ++i) {
      state.layers.push_back(ResponseLayer_Create(state.size.width / step, state.size.height / step,
                                                  step, kOctaves[o].filters[i]));
      ResponseLayer_Fill(state.layers.back(), integral);
    }
  }
  // The middle layer of the first octave, between filters evenly spaced below and above it.
  const ResponseLayer& layer = state.layers[1];
  for (int r = 1; r < layer.height - 1; ++r) {
    for (int c = 1; c < layer.width - 1; ++c) {
      if (static_cast<int>(keypoints.size()) >= capacity) return keypoints;
      const int border = (kScanFilter - 1) / 2;
      const int x = c * layer.step, y = r * layer.step;
      // Cells where the filter does not fit hold 0, which would pass a threshold of 0 or less.
      const bool fits = x - border >= 1 && y - border >= 1 && x + border <= state.size.width - 1 &&
                        y + border <= state.size.height - 1;
      const int32_t response = layer.responses[r * layer.width + c];
      if (!fits || response < state.threshold || !IsPeak(layer, r, c)) continue;
      keypoints.push_back({.x = static_cast<float>(x),
                           .y = static_cast<float>(y),
                           .scale = kScalePerFilterPixel * kScanFilter,
                           .traceSign = ResponseLayer_GetTraceSign(layer, r, c) != 0,
                           .response = response});
    }
  }
  return keypoints;
}

std::vector<SurfKeypoint> FastHessian_GetIpointsSingleScale(FastHessianState& state, int capacity) {
  state.layers.clear();
  std::vector<SurfKeypoint> keypoints;
  if (state.integral == nullptr) return keypoints;
  const IntegralView integral = state.integral->view();
  const int s = state.step;
  const auto area = static_cast<uint64_t>(state.size.area());
  // For 640 x 480 this is 398, whose root divided by 6 gives 3, so the lobe is 7 and the filter
  // 21. The form 2n + 1 keeps the lobe odd, which gives the filter a centre pixel. The cap comes
  // before the narrowing to 32 bits.
  const auto q = static_cast<uint32_t>(std::min<uint64_t>((area * 255 / 6) >> 15, UINT32_MAX));
  const int filter = std::max(kScanFilter, 3 * (2 * static_cast<int>(Isqrt32(q) / 6) + 1));
  state.layers.push_back(
      ResponseLayer_Create(state.size.width / s, state.size.height / s, s, filter));
  ResponseLayer& layer = state.layers.back();
  ResponseLayer_Fill(layer, integral);

  // Filter 21 with step 2 gives a margin of 11 cells, or 22 pixels. For steps of 1 to 8 this
  // leaves room for the filter at the pixels tried around a cell too, not just at the cell.
  const int margin = (filter - 1 + s) / s;
  for (int r = std::max(margin, 1); r < layer.height - std::max(margin, 1); ++r) {
    for (int c = std::max(margin, 1); c < layer.width - std::max(margin, 1); ++c) {
      if (static_cast<int>(keypoints.size()) >= capacity) return keypoints;
      const int32_t response = layer.responses[r * layer.width + c];
      if (response < state.threshold || !IsPeak(layer, r, c)) continue;
      Point best = {c * s, r * s};
      HessianResponse strongest = {response, ResponseLayer_GetTraceSign(layer, r, c) != 0};
      if (s > 1) {
        bool found = false;
        // Covers the pixels short of the neighbouring cells, 8 of them for a step of 2. The cell
        // itself is skipped, so the first pixel above the threshold replaces it whatever the
        // cell's own response, and later ones must be stronger.
        for (int dy = -(s - 1); dy <= s - 1; ++dy) {
          for (int dx = -(s - 1); dx <= s - 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const HessianResponse here = ResponseAt(integral, c * s + dx, r * s + dy, filter);
            if (here.determinant > state.threshold &&
                (!found || here.determinant > strongest.determinant)) {
              best = {c * s + dx, r * s + dy}, strongest = here, found = true;
            }
          }
        }
        if (!found) continue;
      }
      keypoints.push_back({.x = static_cast<float>(best.x),
                           .y = static_cast<float>(best.y),
                           .scale = kScalePerFilterPixel * static_cast<float>(filter),
                           .traceSign = strongest.traceSign,
                           .response = Saturate<int32_t>(strongest.determinant)});
    }
  }
  return keypoints;
}

}  // namespace nimbrel::stereo
