// All that the renderer keeps for one picture, so that focusing it anew is cheap.
//
// Three sizes occur: that of the pictures, the working size at which the blur is computed
// (normally half of it), and that of the disparity map.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/arena.h"
#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"
#include "image/image_record.h"
#include "parallel/bands.h"
#include "render/levels.h"
#include "render/settings.h"

namespace nimbrel::render {

// The formats and sizes of a call's two pictures. A context serves one such pair.
struct PictureShapes {
  uint32_t srcFormat = 0;
  uint32_t dstFormat = 0;
  Size srcSize;
  Size dstSize;

  static PictureShapes Of(const ImageRecord& src, const ImageRecord& dst) {
    return {src.format, dst.format, image::SizeOf(src), image::SizeOf(dst)};
  }
  friend bool operator==(const PictureShapes&, const PictureShapes&) = default;
};

// What the highlights were built with.
struct HighlightKey {
  HighlightSettings settings;
  bool refined = false;

  friend bool operator==(HighlightKey, HighlightKey) = default;
};

struct BokehContext : OnPlatformHeap {
  ParallelEngine* pool = nullptr;
  PictureSettings settings;
  FaceList faces;  // In pixels of the map.

  // NV12 or NV21: the caller's pictures where they can serve, and then only during a call.
  PictureShapes shapes;
  ImageRecord srcImage{};
  ImageRecord dstImage{};
  image::Image ownSrc;
  image::Image ownDst;

  std::optional<Arena> arena;  // Holds the planes below when they are large.

  // Made once, by BokehCtx_Prepare.
  Plane8 lumaPlane;           // Working size.
  Plane<Pair8> chromaPlane;   // Half of that; V before U, whatever the source's order.
  Plane8 regionMask;          // Working size: a soft band along the edges of the map.
  Plane<Triple8> colorGuide;  // The picture in B, G, R at the map's size; only if there are faces.
  Plane8 disparityStretched;

  // Made by Bokeh_BuildRegionMasks.
  Plane8 brightnessPlane;  // Working size.
  std::optional<HighlightKey> highlightKey;

  // Made for every focus, by the layer masks.
  BlurRange range;
  Plane8 levelMap;      // Working size.
  Plane8 faceLevelMap;  // Map size: 255 where a repaired face is to stay sharp.
  Plane8 mixMask;       // Working size: not 0 within reach of a highlight.
  Plane<int16_t> lumaWeights;
  Plane<int16_t> chromaWeights;

  // Kept only because fresh memory is slow.
  Plane8 lumaBlurred;
  Plane<Pair8> chromaBlurred;
  Plane8 flatMask;
  std::array<Plane8, 3> scratch;  // Working size.
  Plane8 fullSizeScratch;

  Size workingSize() const { return lumaPlane.size(); }
};

// The stages below are listed in calling order. Their pictures have passed image::CheckImage.

// Takes note of the pictures' shapes, and converts a BGR24 or RGB24 source for good.
// kUnsupported unless both are NV12, NV21, BGR24 or RGB24, of a size that can be resampled.
Status BokehCtx_AllocImages(BokehContext& ctx, const ImageRecord& src, const ImageRecord& dst);

// Sets srcImage and dstImage for a call with pictures of those shapes.
Status BokehCtx_BindImages(BokehContext& ctx, const ImageRecord& src, const ImageRecord& dst);

// Brings the rendering into `dst`, unless it was made there.
Status BokehCtx_WriteOutput(const BokehContext& ctx, const ImageRecord& dst);

}  // namespace nimbrel::render
