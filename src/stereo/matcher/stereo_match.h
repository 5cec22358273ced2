// The stereo matcher: a disparity map for every pair of video frames.
//
// Calling order: Create, SetImageDegree, optionally SetDistortion and then SetCameraInfo; for each
// pair optionally Reset and SetFaces, then Process and the getters. Calls on one matcher must not
// overlap. Depth is computed on a thread of the matcher's own, one pair behind the caller.
#pragma once

#include <array>
#include <memory>

#include "base/face_list.h"
#include "base/plane.h"
#include "base/version.h"
#include "geometry/calibration.h"
#include "korvane_nimbrel_front.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

class DepthTask;
struct StereoMatchContext;

enum class [[nodiscard]] MatchStatus : int32_t{
    kOk = 0,
    kInvalidFrames = 1,  // Missing, damaged, of two formats or of one that is not supported.
    kNotRectified = 2,   // The pictures look normal, but yield no rectification or usable range.
    kCovered = 5,        // One camera looks covered or dark.
    kNeedsRectification = 15,  // Only from the staged driver.
    kNoResources = -1,         // No memory, or the depth task could not be submitted.
};

// Waits for a running depth task and frees everything. Null is allowed.
void StereoMatch_Destroy(StereoMatchContext* context) noexcept;

struct MatcherDestroyer {
  void operator()(StereoMatchContext* context) const noexcept { StereoMatch_Destroy(context); }
};
using MatcherPtr = std::unique_ptr<StereoMatchContext, MatcherDestroyer>;

// Whether a main frame of this size leaves a working size that can be matched: its sides are
// within 9..16000, and the working size's shorter side is at least 4. As the working size of a
// video is at most 500 pixels a side, a video's shorter side must be 4 pixels or more for every
// 500, or part of 500, of its longer side.
bool StereoMatch_CanMeasure(Size mainSize, Mode mode);

// For frames of the given sizes; without a calibration the cameras count as equal and parallel.
// Null for a main size that cannot be measured, an auxiliary side below 4, an unknown mode, and
// when memory or threads cannot be had.
MatcherPtr StereoMatch_Create(Size mainSize, Size auxSize, Mode mode,
                              const geometry::CalibrationBlock* calibration) noexcept;

// `degree` is a degree code, 0 to 3. The next frame is a first frame.
void StereoMatch_SetImageDegree(StereoMatchContext& context, int degree);

// The value 2 halves the resolution at which depth is computed, along the disparity's axis.
void StereoMatch_SetHalfScaleMode(StereoMatchContext& context, int value);

// 1, as after Create, computes depth on the vision processor; any other value in software.
void StereoMatch_SetUseCvp(StereoMatchContext& context, int value);

// Puts `task` in the place of the engine that is chosen. The next frame is a first frame.
void StereoMatch_SetDepthTask(StereoMatchContext& context, std::unique_ptr<DepthTask> task);

// Any `flag` but 0 makes SetCameraInfo use lens coefficients; only 1 stores the ones given.
using LensDistortion = std::array<float, 11>;
void StereoMatch_SetDistortion(StereoMatchContext& context, const LensDistortion& left,
                               const LensDistortion& right, int64_t flag);

// Builds the maps through which the frames are sampled from the calibration; until then, and
// when the calibration makes no sense, the frames are only scaled. Throws std::bad_alloc.
void StereoMatch_SetCameraInfo(StereoMatchContext& context, const geometry::StereoCameraInfo& info);

// In pixels of the main frame; their codes are degrees. They hold until the next call or Reset.
void StereoMatch_SetFaces(StereoMatchContext& context, const FaceList& faces);

// Waits for a running depth task and forgets all earlier frames: the next one estimates the
// rectification again and waits for its own depth.
void StereoMatch_Reset(StereoMatchContext& context) noexcept;

// Flags of StereoMatch_Process. Any combination but none and kForceWideRange alone also keeps the
// rectification as it is.
inline constexpr uint32_t kSkipWarp = 1;         // Leaves the disparity image blank.
inline constexpr uint32_t kForceWideRange = 16;  // A range so wide that the frame is refused.

// Takes one pair in NV12, NV21, YV12, GRAY, BGR24 or RGB24, and does not refer to it afterwards.
// The disparity image then shows the latest finished depth, moved to where this pair sees it. It is
// blank after a failure, except when kCovered is the verdict on an earlier pair.
MatchStatus StereoMatch_Process(StereoMatchContext* context, const ImageRecord* main,
                                const ImageRecord* aux, uint32_t flags = 0) noexcept;

// At the working size: the main frame reduced by a whole factor. The scale is the depth task's;
// with the vision processor, smaller is nearer.
ConstView8 StereoMatch_GetDisparityImage(const StereoMatchContext& context);

// Whether the disparity image spreads over enough levels to show depth: whether the 4 % of its
// pixels at one end lie a disparity or more apart from the 4 % at the other end (two at degree
// code 3 without faces).
bool StereoMatch_GetDisparityStats(const StereoMatchContext& context);

// The ends of the search range, in matching pixels.
int StereoMatch_GetDisparityMin(const StereoMatchContext& context);
int StereoMatch_GetDisparityMax(const StereoMatchContext& context);

constexpr ShortVersionRecord StereoMatch_GetVersion() {
  return {.major = 1,
          .minor = 3,
          .codeBase = 125231002,
          .build = 6337,
          .version = "Korvane_StereoMatch_1.3.125231002.6337",
          .date = "08/02/2019",
          .notice = kLibraryNotice};
}

}  // namespace nimbrel::stereo
