// Depth from the phone's vision processor, cleaned up in software: the matcher's default task.
#pragma once

#include <memory>

#include "stereo/depth_task.h"
#include "stereo/hardware/cvp_settings.h"

namespace nimbrel::stereo {

struct CvpDepthEngine;

// Makes its engine for the first frame, and again after every release or failure to do so. That is
// when the debug configuration is read and the search range is fixed.
class CvpDepthTask final : public DepthTask, public OnPlatformHeap {
 public:
  // The path must outlive the task.
  explicit CvpDepthTask(const char* configPath = kDebugConfigPath);
  ~CvpDepthTask() override;

  bool Run(DepthJob& job) override;
  void Release() noexcept override;

 private:
  const char* configPath_;
  std::unique_ptr<CvpDepthEngine> engine_;
};

}  // namespace nimbrel::stereo
