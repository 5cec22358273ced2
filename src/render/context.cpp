/*
 * Decides which memory a rendering reads and writes. A BGR24 or RGB24 source is converted once to
 * NV21, and each call is then bound either to the caller's pictures or to the context's own.
 * Rendering into an own destination is brought to the caller only at the end.
 */
#include "render/context.h"

#include <algorithm>

#include "image/kernels/resize.h"
#include "render/pass_through.h"

namespace nimbrel::render {
namespace {

bool IsRenderable(const ImageRecord& picture) {
  return (image::IsSemiPlanar420(picture.format) || IsTriples(picture.format)) &&
         std::max(picture.width, picture.height) <= image::kMaxResizeSide;
}

}  // namespace

Status BokehCtx_AllocImages(BokehContext& ctx, const ImageRecord& src, const ImageRecord& dst) {
  if (!IsRenderable(src) || !IsRenderable(dst)) return Status::kUnsupported;
  ctx.shapes = PictureShapes::Of(src, dst);
  if (!IsTriples(src.format)) return Status::kOk;
  NIMBREL_RETURN_IF_ERROR(image::Image_Alloc(image::SizeOf(src), TD_COLOR_FMT_NV21, ctx.ownSrc));
  return Bokeh_PassThrough(ctx.pool, src, ctx.ownSrc.record);
}

Status BokehCtx_BindImages(BokehContext& ctx, const ImageRecord& src, const ImageRecord& dst) {
  // The source is read until the end, and a failure must leave it whole.
  const bool inPlace = src.plane[0] == dst.plane[0];
  const bool needsOwnDst = inPlace || IsTriples(dst.format);
  // Allocated at most once and kept for later calls, which relies on the context serving a single
  // pair of shapes.
  if (needsOwnDst && ctx.ownDst.memory.empty()) {
    NIMBREL_RETURN_IF_ERROR(image::Image_Alloc(image::SizeOf(dst), TD_COLOR_FMT_NV21, ctx.ownDst));
  }
  ctx.srcImage = IsTriples(src.format) ? ctx.ownSrc.record : src;
  ctx.dstImage = needsOwnDst ? ctx.ownDst.record : dst;
  return Status::kOk;
}

Status BokehCtx_WriteOutput(const BokehContext& ctx, const ImageRecord& dst) {
  // The chroma rows are completed before the copy, so that they reach `dst` too.
  CompleteChromaRows(ctx.dstImage);
  if (ctx.dstImage.plane[0] == dst.plane[0]) return Status::kOk;
  return Bokeh_PassThrough(ctx.pool, ctx.dstImage, dst);
}

}  // namespace nimbrel::render
