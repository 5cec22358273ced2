// What passes between the matcher's frame driver and the engine that computes depth for it.
#pragma once

#include <atomic>

#include "base/face_list.h"
#include "base/plane.h"
#include "image/image_record.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

// One rectified pair on its way to a disparity map. From submission to the end of the task the job
// belongs to the task: the driver goes on with later frames, but touches only the atomic fields.
// All planes have the matching size, which is never empty and changes only after a Release.
struct DepthJob {
  // A task may change these two in place.
  Plane8 leftGray;
  Plane8 rightGray;

  Plane<Triple8> leftRect;                            // The left picture in colour: the guide.
  uint32_t guideFormat = TD_COLOR_FMT_YUV444_PACKED;  // Or BGR24 or RGB24.

  Mode mode = Mode::kVideo;
  int degree = 0;
  // Along the disparity's axis, in the pixels of the matcher's range: the working size's in a
  // video, the matching size's in the detailed mode. So many matching pixels make one of them.
  DisparityRange range;
  float rangeScale = 1;
  Shift motion;    // Since the frame whose result was taken last, in matching pixels.
  FaceList faces;  // In pixels of the main frame; their codes are degrees.
  Size frameSize;  // Of the main frame.

  // The share of the new result in a blend with the previous one. Every frame rewrites it.
  std::atomic<float> blendWeight;

  // The result, in the task's own scale. A task that fails leaves it as it was.
  Plane8 taskDisparity;

  // Set through AdmitPair. `rejected` keeps its value from task to task until a pair settles it.
  std::atomic<bool> rejected = false;
  std::atomic<bool> rectifyPending = true;

  // Whether the last task that ended ran out of memory or threads. Set by the driver.
  std::atomic<bool> starved = false;

  Size size() const { return leftGray.size(); }
  ImageRecord guide() const { return image::RecordOf(guideFormat, leftRect.view()); }
};

// The texture test with which every task starts, on leftGray and rightGray. A covered camera marks
// the job as rejected, asks for a new rectification and gives false: the task must then end. A good
// pair clears the mark; a doubtful one is admitted and leaves the mark as it was.
[[nodiscard]] bool AdmitPair(DepthJob& job);

// A way to compute depth, with whatever it keeps from frame to frame. Each matcher owns one and
// never calls it from two threads at once.
class DepthTask {
 public:
  virtual ~DepthTask() = default;

  // Runs on the matcher's pool; true when it has written job.taskDisparity. It may throw, which
  // counts as false. The driver reports the end of the task.
  virtual bool Run(DepthJob& job) = 0;

  // Forgets all earlier frames and frees what they needed; the next Run starts afresh.
  virtual void Release() noexcept = 0;
};

}  // namespace nimbrel::stereo
