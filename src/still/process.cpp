#include "still/process.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/stages.h"
#include "image/image_record.h"
#include "render/blur_rendering.h"
#include "render/compose.h"
#include "render/context.h"
#include "render/disc/disc_kernel.h"
#include "render/highlights.h"
#include "render/layer_masks.h"
#include "render/levels.h"
#include "render/pass_through.h"
#include "render/prepare.h"

namespace nimbrel::still {
namespace {

using render::BokehContext;
using render::RenderMode;
using render::RenderSettings;

void AdoptRecord(const DisparityData& data, DepthMap& depth) {
  depth.map = Plane8::CopyOf(data.map);
  depth.faces = data.faces;
  if (data.matchResult) {
    depth.matchResultA = (*data.matchResult)[0];
    depth.matchResultB = (*data.matchResult)[1];
  }
  depth.MeasureRange();
  depth.computed = true;
}

bool HasAnythingToBlur(ConstView8 map, Size picture, int blurValue) {
  const Size working = render::WorkingSize(picture, map.size());
  return blurValue >= 1 && std::min(working.width, working.height) >= 2 && render::HasDepth(map);
}

// Leaves the engine with a context that is bound to these pictures, or as it was.
Status ProvideContext(ImageEngine& engine, const ImageRecord& src, const ImageRecord& dst) {
  if (engine.renderContext && engine.renderContext->shapes == render::PictureShapes::Of(src, dst)) {
    return BokehCtx_BindImages(*engine.renderContext, src, dst);
  }
  auto ctx = std::make_unique<BokehContext>();
  ctx->pool = engine.pools.main.get();
  ctx->settings = engine.renderSettings.picture;
  ctx->faces = engine.depth.faces;
  NIMBREL_RETURN_IF_ERROR(BokehCtx_AllocImages(*ctx, src, dst));
  NIMBREL_RETURN_IF_ERROR(BokehCtx_BindImages(*ctx, src, dst));
  BokehCtx_Prepare(*ctx, engine.depth.map);
  engine.renderContext = std::move(ctx);
  return Status::kOk;
}

void UpdateHighlights(BokehContext& ctx, const RenderSettings& settings) {
  const render::HighlightKey key{
      settings.highlights, ctx.settings.regionRefine && settings.renderMode == RenderMode::kBlur};
  if (ctx.highlightKey == key) return;
  ctx.highlightKey.reset();
  Bokeh_BuildRegionMasks(ctx.pool, ctx.lumaPlane, ctx.brightnessPlane, key.settings, key.refined);
  ctx.highlightKey = key;
}

Status RenderAround(BokehContext& ctx, int focusDisparity, int blurValue,
                    const RenderSettings& settings) {
  if (settings.renderMode == RenderMode::kCompose) {
    NIMBREL_RETURN_IF_ERROR(Bokeh_LayerMasksMode6(ctx, focusDisparity));
    return Bokeh_Compose(ctx);
  }
  BeginStage("levels and weights");
  UpdateHighlights(ctx, settings);
  const render::KernelBanks banks = render::Bokeh_BuildKernelBank(35 * blurValue / 50);
  NIMBREL_RETURN_IF_ERROR(Bokeh_LayerMasks(ctx, focusDisparity, banks.lumaKernels));
  Bokeh_Render(ctx, banks, settings.finishSettings);
  return Status::kOk;
}

Status Refocus(ImageEngine& engine, const ImageRecord& src, const FocusParam& focus,
               const ImageRecord& dst) {
  const ConstView8 map = engine.depth.map;
  const int blurValue = std::min(focus.level, engine.renderSettings.levelCap);
  if (!HasAnythingToBlur(map, image::SizeOf(src), blurValue)) {
    return render::Bokeh_PassThrough(engine.pools.main.get(), src, dst);
  }

  BeginStage("context");
  NIMBREL_RETURN_IF_ERROR(ProvideContext(engine, src, dst));
  BokehContext& ctx = *engine.renderContext;
  const int focusDisparity = render::Bokeh_FocusDisparity(
      ctx.disparityStretched, Bokeh_FocusOnMap(focus, image::SizeOf(src), map.size()));
  NIMBREL_RETURN_IF_ERROR(RenderAround(ctx, focusDisparity, blurValue, engine.renderSettings));
  return BokehCtx_WriteOutput(ctx, dst);
}

}  // namespace

Point Bokeh_FocusOnMap(const FocusParam& focus, Size picture, Size map) {
  const auto scaled = [](int position, int from, int to) {
    return static_cast<int>(int64_t{std::clamp(position, 0, from - 1)} * to / from);
  };
  return {scaled(focus.x, picture.width, map.width), scaled(focus.y, picture.height, map.height)};
}

bool Bokeh_NeedsRecord(const ImageEngine& engine) {
  return engine.mode == EngineMode::kRender && engine.depth.map.empty();
}

Status Bokeh_Process(ImageEngine& engine, ConstBytes record, const ImageRecord& src,
                     const FocusParam& focus, const ImageRecord& dst) {
  const ImageRecord source = image::WithPackedPitches(src);
  const ImageRecord target = image::WithPackedPitches(dst);
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(source));
  NIMBREL_RETURN_IF_ERROR(image::CheckImage(target));

  std::optional<DisparityData> stored;
  if (Bokeh_NeedsRecord(engine)) {
    if (record.data() == nullptr) return Status::kInvalidArgument;
    stored = DisparityData_Parse(record);
    if (!stored) return Status::kBadState;
  } else if (!engine.depth.computed) {
    return Status::kBadState;
  }

  const Status status = CatchAll([&] {
    if (stored) AdoptRecord(*stored, engine.depth);
    return Refocus(engine, source, focus, target);
  });
  if (status != Status::kOk) {
    // The first failure is the one to report.
    static_cast<void>(CatchAll(
        [&] { return render::Bokeh_PassThrough(engine.pools.main.get(), source, target); }));
  }
  return status;
}

}  // namespace nimbrel::still
