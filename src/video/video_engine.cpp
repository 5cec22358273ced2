#include "video/video_engine.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/stages.h"
#include "base/version.h"
#include "image/image_record.h"
#include "video/debug_drawing.h"

namespace nimbrel::video {
namespace {

using image::SizeOf;

constexpr int kDepthThreads = 1;
constexpr int kRenderThreads = 3;
constexpr int kMinSide = 9;
constexpr int kMaxSide = 16000;

bool IsColourFormat(uint32_t format) {
  return image::IsSemiPlanar420(format) || format == TD_COLOR_FMT_YV12;
}

bool IsSound(const ImageRecord& frame) {
  const auto [shorter, longer] = std::minmax(frame.width, frame.height);
  return shorter >= kMinSide && longer <= kMaxSide && image::CheckImage(frame) == Status::kOk;
}

// A frame much longer than it is wide leaves too few rows or columns to match at the working size.
bool CanMeasure(const ImageRecord& main) {
  return stereo::StereoMatch_CanMeasure(SizeOf(main), stereo::Mode::kVideo);
}

// Throws std::bad_alloc and leaves the engine as it was, so that the next frame tries again.
std::unique_ptr<VideoStream> OpenStream(const VideoVizedarEngine& engine, const ImageRecord& main,
                                        Size auxSize) {
  stereo::MatcherPtr matcher =
      StereoMatch_Create(SizeOf(main), auxSize, stereo::Mode::kVideo,
                         engine.calibration ? &*engine.calibration : nullptr);
  if (!matcher) throw std::bad_alloc();
  StereoMatch_SetImageDegree(*matcher, engine.degreeCode);
  if (engine.cameraInfo) StereoMatch_SetCameraInfo(*matcher, *engine.cameraInfo);
  return std::make_unique<VideoStream>(engine.depthPool.get(), std::move(matcher), main, auxSize);
}

// Resets the matcher if that is due, and says whether it did. While a task is pending it cannot:
// the frame then holds the depth, so that a later one finds the worker free.
bool ResetIfDue(VideoVizedarEngine& engine, uint64_t& depthUpdate) {
  VideoStream& stream = *engine.stream;
  const bool resumed = stream.prevDepthUpdate == 0 && depthUpdate == 1;
  if (!resumed && !engine.updateRequested) return false;
  if (stream.worker.pending()) {
    depthUpdate = 0;
    return false;
  }
  stream.worker.ResetMatcher();
  // A map from before a hold may show another scene by now.
  if (!std::exchange(engine.updateRequested, false)) stream.worker.DropMap();
  return true;
}

// Takes what the worker has finished and gives it this pair, unless it is busy or the depth held.
void AdvanceDepth(VideoVizedarEngine& engine, const ImageRecord& main, const ImageRecord* aux,
                  bool held) {
  VideoStream& stream = *engine.stream;
  stream.worker.Reap();
  if (held || stream.worker.pending()) return;
  stream.worker.TakeMap(stream.front);
  stream.depthState = stream.worker.result();
  if (aux != nullptr) stream.worker.Submit(main, *aux, engine.faces);
}

std::optional<int> FocusLevel(ConstView8 map, Size frameSize, Point point, Rect rect) {
  if (Rect::Of(frameSize).Contains(point)) {
    return VideoVizedar_FocusFromPoint(map, point, static_cast<float>(frameSize.width) / map.width);
  }
  if (std::min({rect.left, rect.top, rect.right, rect.bottom}) < 0) return std::nullopt;
  return VideoVizedar_FocusFromRect(map, frameSize, rect);
}

// False when the frame is to stay sharp; `dst` is not written then.
bool RenderFrame(VideoVizedarEngine& engine, const ImageRecord& main, const ImageRecord& dst,
                 const VideoVizedarParam& request) {
  VideoStream& stream = *engine.stream;
  const ConstView8 map = stream.front.levels;
  if (map.empty()) return false;

  const int level = stream.depthState == Status::kCovered ? 0 : std::min(request.blurLevel, 100);
  const std::optional<int> focus =
      FocusLevel(map, SizeOf(main), request.focus, engine.settings.focusRect);
  if (level < 1 || !focus) {
    stream.renderer.weights().ClearHistory(map.size());
    return false;
  }

  const FocusSpans spans = SpansAround(*focus, stream.front);
  if (spans.maxBlur() == 0) return false;
  stream.renderer.Render(engine.renderPool.get(), main, map, spans, level, engine.settings, dst);
  return true;
}

// What stops the depth now says more than a flat map from before.
Status DepthStatus(const VideoStream& stream) {
  const bool stopped = stream.depthState == Status::kNotRectified ||
                       stream.depthState == Status::kCovered ||
                       stream.depthState == Status::kNoResources;
  return stopped || stream.front.spreadOk ? stream.depthState : Status::kFlatScene;
}

Status ProcessFrame(VideoVizedarEngine& engine, const ImageRecord& main, const ImageRecord* aux,
                    const ImageRecord& dst, const VideoVizedarParam& request) {
  if (!engine.stream) {
    if (aux == nullptr) return Status::kBadState;
    engine.stream = OpenStream(engine, main, SizeOf(*aux));
    engine.stream->prevDepthUpdate = request.depthUpdate;
  }
  VideoStream& stream = *engine.stream;

  BeginStage("hand-over to the worker");
  uint64_t depthUpdate = request.depthUpdate;
  const bool matcherReset = ResetIfDue(engine, depthUpdate);
  AdvanceDepth(engine, main, aux, depthUpdate == 0);
  stream.prevDepthUpdate = depthUpdate;

  if (!RenderFrame(engine, main, dst, request)) {
    image::CopyPlanes(main, dst);
    return DepthStatus(stream);
  }
  if (engine.settings.debugOverlay) {
    DrawOverlay(dst, stream.front.levels, stream.renderer.weights().earlier(), engine.faces);
  }
  if (engine.settings.debugMarks) DrawMarks(dst, request.depthUpdate == 0, matcherReset);
  return DepthStatus(stream);
}

}  // namespace

std::unique_ptr<VideoVizedarEngine> VideoVizedar_Create() noexcept {
  try {
    auto engine = std::make_unique<VideoVizedarEngine>();
    engine->depthPool = ParallelEngine_Create(kDepthThreads);
    engine->renderPool = ParallelEngine_Create(kRenderThreads);
    if (!engine->depthPool || !engine->renderPool) engine.reset();
    return engine;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

VersionRecord VideoVizedar_GetVersion() {
  return {.major = 1,
          .minor = 3,
          .codeBase = 125231002,
          .build = 174,
          .version = "Korvane_Video_Vizedar_1.3.125231002.174",
          .date = "04/24/2019",
          .notice = kLibraryNotice};
}

bool AcceptsFrames(const VideoVizedarEngine& engine, const ImageRecord& main,
                   const ImageRecord* aux, const ImageRecord& dst) {
  if (!IsColourFormat(main.format) || !IsSound(main) || !CanMeasure(main)) return false;
  if (!image::SameShape(dst, main) || !IsSound(dst)) return false;
  if (dst.format == TD_COLOR_FMT_YV12 && dst.pitch[1] != dst.pitch[2]) return false;
  if (aux != nullptr) {
    if (!IsColourFormat(aux->format) && aux->format != TD_COLOR_FMT_GRAY) return false;
    if (!IsSound(*aux)) return false;
  }
  return !engine.stream || engine.stream->worker.Accepts(main, aux);
}

Status VideoVizedar_Process(VideoVizedarEngine& engine, const ImageRecord& main,
                            const ImageRecord* aux, const ImageRecord& dst,
                            VideoVizedarParam request) noexcept {
  if (!AcceptsFrames(engine, main, aux, dst)) return Status::kInvalidArgument;
  return CatchAll([&] { return ProcessFrame(engine, main, aux, dst, request); });
}

}  // namespace nimbrel::video
