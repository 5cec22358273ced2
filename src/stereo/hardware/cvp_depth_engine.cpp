#include "stereo/hardware/cvp_depth_engine.h"

#include <cmath>
#include <new>

#include "platform/fastcv/fastcv.h"
#include "stereo/hardware/cvp_link.h"
#include "stereo/hardware/cvp_transfer.h"
#include "stereo/hardware/post_process.h"

namespace nimbrel::stereo {

struct CvpDepthEngine : OnPlatformHeap {
  static constexpr int32_t kVisionKitMode = 3;

  explicit CvpDepthEngine(const DepthJob& job) : configuredMin(job.range.min), grid(job.size()) {
    fcvSetOperationMode(kVisionKitMode);
  }
  ~CvpDepthEngine() { fcvCleanUp(); }

  int configuredMin;
  CvpSettings settings;
  std::unique_ptr<CvpLink> link;
  Plane8 turned;
  PostProcessState grid;
};

namespace {

using EnginePtr = std::unique_ptr<CvpDepthEngine>;

// The matcher's range covers at least the matching pixels that it stands for.
DisparityRange InMatchingPixels(DisparityRange range, float scale) {
  return {static_cast<int>(std::floor(static_cast<float>(range.min) * scale)),
          static_cast<int>(std::ceil(static_cast<float>(range.max) * scale))};
}

PairLayout LayoutOf(const DepthJob& job, int configuredMin, int count) {
  return {.degree = job.degree,
          .range = InMatchingPixels(job.range, job.rangeScale),
          .configuredMin = InMatchingPixels({configuredMin, 0}, job.rangeScale).min,
          .count = count};
}

// An engine for pairs like this one, without a session yet. Null when they leave no grid. Its
// count of disparities is the one that reaches over what the first pair's search must reach.
EnginePtr CvpDepthEngine_Configure(const DepthJob& job, const char* configPath) {
  const Size size = job.size();
  if ((size / kGridReduction).empty()) return nullptr;
  auto engine = std::make_unique<CvpDepthEngine>(job);
  const int axisLength = IsQuarterTurn(job.degree) ? size.height : size.width;
  engine->settings = CvpSettings_Read(
      configPath, CvpDepthEngine_Reached(LayoutOf(job, engine->configuredMin, 0)), axisLength);
  return engine;
}

EnginePtr MakeEngine(const DepthJob& job, const char* configPath) {
  EnginePtr engine = CvpDepthEngine_Configure(job, configPath);
  if (engine == nullptr) return nullptr;
  engine->link = CvpDepthEngine_OpenSession(engine->settings);
  // The settings were checked as they were read, so only memory or a thread can be missing.
  if (engine->link == nullptr) throw std::bad_alloc();
  return engine;
}

bool CvpDepthEngine_RunFrame(CvpDepthEngine& engine, DepthJob& job) {
  CvpLink& link = *engine.link;
  const PairLayout layout =
      LayoutOf(job, engine.configuredMin, static_cast<int>(engine.settings.dfs.maxDisparity));
  const PairPlacement placement = CvpDepthEngine_PrepareInputs(
      {job.leftGray, job.rightGray}, {link.left.view(), link.right.view()}, layout, engine.turned);
  if (CvpDepthEngine_RunDfs(link) != Status::kOk) return false;
  CvpDepthEngine_UnpackOutput(link.outputs(), engine.settings.imageSize, placement.filledWidth,
                              job.degree, engine.grid.disparity, engine.grid.mask);
  return CvpDepthEngine_PostProcess(engine.grid, job, engine.settings.dfs.maxDisparity);
}

void CvpDepthEngine_Release(EnginePtr& engine) noexcept {
  if (engine != nullptr) CvpDepthEngine_CloseSession(engine->link);
  engine.reset();
}

}  // namespace

CvpDepthTask::CvpDepthTask(const char* configPath) : configPath_(configPath) {}

CvpDepthTask::~CvpDepthTask() { CvpDepthEngine_Release(engine_); }

bool CvpDepthTask::Run(DepthJob& job) {
  if (engine_ == nullptr) engine_ = MakeEngine(job, configPath_);
  return engine_ != nullptr && CvpDepthEngine_RunFrame(*engine_, job);
}

void CvpDepthTask::Release() noexcept { CvpDepthEngine_Release(engine_); }

}  // namespace nimbrel::stereo
