#include "render/prepare.h"

#include <opencv2/imgproc.hpp>

#include "image/colour/band_convert.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/canny.h"
#include "image/kernels/chroma_swap.h"
#include "image/kernels/down_scale.h"
#include "image/kernels/masks.h"
#include "image/mat_bridge.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

template <typename Pixel>
void ResizeByArea(ConstView<Pixel> src, PlaneView<Pixel> dst) {
  cv::resize(image::AsMat(src), image::AsMat(dst), image::ToCv(dst.size()), 0, 0, cv::INTER_AREA);
}

void ReduceSource(ParallelEngine* pool, const ImageRecord& src, View8 luma,
                  PlaneView<Pair8> chroma) {
  const ConstView8 srcLuma = image::LumaOf(src);
  const ConstView<Pair8> srcChroma = image::ChromaPairsOf(src);
  if (srcLuma.size() == luma.size()) {
    Copy(srcLuma, luma);
    Copy(srcChroma, chroma);
  } else if (srcLuma.size() == luma.size() * 2) {
    image::DownScale2x_Plane8(pool, kBands, srcLuma, luma);
    image::DownScale2x_VU(pool, kBands, srcChroma, chroma);
  } else {
    ResizeByArea(srcLuma, luma);
    ResizeByArea(srcChroma, chroma);
  }
  if (src.format == TD_COLOR_FMT_NV12) image::Chroma_SwapPairs(pool, kBands, chroma);
}

Plane<Triple8> BuildColorGuide(ParallelEngine* pool, ConstView8 luma, ConstView<Pair8> chroma,
                               Size size) {
  Plane8 smallLuma(size);
  if (luma.size() == size * 2) {
    image::DownScale2x_Plane8(pool, kBands, luma, smallLuma);
  } else {
    Resample(pool, luma, smallLuma);
  }
  Plane<Pair8> smallChroma(size);
  Resample(pool, chroma, smallChroma);

  Plane<Triple8> guide(size);
  image::PlaneCvt_NV21ToBGR24(pool, kBands, smallLuma, smallChroma, guide);
  return guide;
}

// 255 in a band around every edge of the map, falling off over about a pixel.
void BuildEdgeMask(ParallelEngine* pool, ConstView8 map, View8 scratch, View8 mask) {
  constexpr int kCannyBands = 4;
  Plane8 edges(map.size());
  image::Canny_Detect(pool, kCannyBands, map, edges, {.low = 10, .high = 30});
  Rescale(pool, edges, mask);
  image::BoxMean_Filter(pool, mask, scratch, 1);
  image::Mask_NonZero(pool, kBands, scratch);
  image::BoxMean_Filter(pool, scratch, mask, 1);
}

void SizePlanes(BokehContext& ctx, Size working, Size map) {
  for (Plane8* plane : {&ctx.lumaPlane, &ctx.regionMask, &ctx.brightnessPlane, &ctx.levelMap,
                        &ctx.mixMask, &ctx.lumaBlurred}) {
    plane->Resize(working);
  }
  for (Plane8& plane : ctx.scratch) plane.Resize(working);
  ctx.lumaWeights.Resize(working);
  ctx.chromaPlane.Resize(working / 2);
  ctx.chromaBlurred.Resize(working / 2);
  ctx.chromaWeights.Resize(working / 2);
  ctx.disparityStretched.Resize(map);
  ctx.faceLevelMap.Resize(map);
}

}  // namespace

Size WorkingSize(Size picture, Size map) {
  return picture.width >= map.width && picture.height >= map.height ? picture / 2 : picture;
}

void BokehCtx_Prepare(BokehContext& ctx, ConstView8 map) {
  SizePlanes(ctx, WorkingSize(image::SizeOf(ctx.srcImage), map.size()), map.size());
  ReduceSource(ctx.pool, ctx.srcImage, ctx.lumaPlane, ctx.chromaPlane);
  if (!ctx.faces.empty()) {
    ctx.colorGuide = BuildColorGuide(ctx.pool, ctx.lumaPlane, ctx.chromaPlane, map.size());
  }
  BuildEdgeMask(ctx.pool, map, ctx.scratch[0], ctx.regionMask);
  LookUp(ctx.pool, map, Bokeh_DisparityLevels(map), ctx.disparityStretched);
}

}  // namespace nimbrel::render
