/*
 * Allocates the planes of a context and fills those that do not depend on the focus. The source is
 * reduced to a working luma and chroma, the map yields an edge mask and a stretched copy, and a
 * small colour picture is made if there are faces. Allocation comes first because the later steps
 * write into those planes.
 */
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

// Equal sizes are copied, exact halves take the fast kernels, and other ratios, such as those from
// odd sides, are averaged by area.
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
  // The working chroma ends in NV21 order whatever the source was, and the colour guide relies on
  // that. Swapping the reduced plane leaves the source untouched.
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
  // Chroma is brought to the full guide size, so that luma and chroma have one entry each per
  // pixel for the conversion.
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
  // `mask` serves as an intermediate before it receives the result. A single edge pixel of 255
  // leaves a mean of about 28 in its 3 x 3 window, so the non-zero test widens edges by a pixel;
  // the last mean softens the border.
  Rescale(pool, edges, mask);
  image::BoxMean_Filter(pool, mask, scratch, 1);
  image::Mask_NonZero(pool, kBands, scratch);
  image::BoxMean_Filter(pool, scratch, mask, 1);
}

// Touching fresh memory takes longer than the rendering itself, unless it comes in huge pages, and
// only a large block gets those. So a large picture's planes share one.
void AllocatePlanes(BokehContext& ctx, Size working, Size map) {
  constexpr int64_t kLargeArea = 500'000;
  // Halving drops an odd pixel, so the extra one restores it: a width of 1001 works at 500, and 2
  // * 500 + 1 is 1001 again.
  const Size fullSize{2 * working.width + 1, 2 * working.height + 1};
  // One list serves both the counting and the allocation, so the arena is sized for exactly the
  // planes that are then taken from it. A new plane belongs in here.
  const auto forEachPlane = [&](const auto& visit) {
    for (Plane8* plane : {&ctx.lumaPlane, &ctx.regionMask, &ctx.brightnessPlane, &ctx.levelMap,
                          &ctx.mixMask, &ctx.lumaBlurred}) {
      visit(*plane, working);
    }
    for (Plane8& plane : ctx.scratch) visit(plane, working);
    visit(ctx.lumaWeights, working);
    visit(ctx.chromaPlane, working / 2);
    visit(ctx.chromaBlurred, working / 2);
    visit(ctx.chromaWeights, working / 2);
    visit(ctx.flatMask, {working.width / 4, working.height});
    visit(ctx.disparityStretched, map);
    visit(ctx.faceLevelMap, map);
    visit(ctx.fullSizeScratch, fullSize);
  };

  MemoryContext memory = kDefaultHeap;
  // 1000 x 500 working pixels are just enough for the shared block; smaller pictures use the
  // default heap.
  if (working.area() >= kLargeArea) {
    size_t bytes = 0;
    int blocks = 0;
    forEachPlane([&]<typename T>(const Plane<T>&, Size size) {
      bytes += size.area() * sizeof(T);
      ++blocks;
    });
    // The arena is kept in the context because the planes made below live in its memory.
    memory = ctx.arena.emplace(bytes, blocks).context();
  }
  forEachPlane([&]<typename T>(Plane<T>& plane, Size size) { plane = Plane<T>(size, memory); });
}

}  // namespace

Size WorkingSize(Size picture, Size map) {
  // Both sides must reach the map's. With a map of 640 x 480, a picture of 4000 x 3000 works at
  // 2000 x 1500, while one of 600 x 800 keeps its size.
  return picture.width >= map.width && picture.height >= map.height ? picture / 2 : picture;
}

void BokehCtx_Prepare(BokehContext& ctx, ConstView8 map) {
  AllocatePlanes(ctx, WorkingSize(image::SizeOf(ctx.srcImage), map.size()), map.size());
  ReduceSource(ctx.pool, ctx.srcImage, ctx.lumaPlane, ctx.chromaPlane);
  // The guide is built from the reduced planes, so it has to follow ReduceSource; without faces it
  // is not made.
  if (!ctx.faces.empty()) {
    ctx.colorGuide = BuildColorGuide(ctx.pool, ctx.lumaPlane, ctx.chromaPlane, map.size());
  }
  // scratch[0] is only borrowed here and is free again for the layer masks.
  BuildEdgeMask(ctx.pool, map, ctx.scratch[0], ctx.regionMask);
  LookUp(ctx.pool, map, Bokeh_DisparityLevels(map), ctx.disparityStretched);
}

}  // namespace nimbrel::render
