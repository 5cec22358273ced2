// The depth engine's whole dialogue with the vision processor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/status.h"
#include "platform/cvp/cvp.h"
#include "stereo/hardware/cvp_image.h"
#include "stereo/hardware/cvp_settings.h"

namespace nimbrel::stereo {

// A session with its buffers. The processor knows its address, so it cannot be moved.
struct CvpLink : OnPlatformHeap {
  template <auto kEnd>
  struct EndWith {
    void operator()(auto* handle) const { kEnd(handle); }
  };

  CvpLink() = default;
  CvpLink(CvpLink&&) = delete;

  CvpSettings settings;
  uint32_t userWord = 0;

  // Given back from the last to the first, which is the order that the processor expects.
  std::unique_ptr<CvpSession, EndWith<cvpDeleteSession>> session;
  std::unique_ptr<CvpDfs, EndWith<cvpDeInitDfs>> dfs;
  std::unique_ptr<CvpSession, EndWith<cvpStopSession>> started;
  CvpBufferPtr mask;
  CvpBufferPtr disparity;
  OwnedCvpImage right;
  OwnedCvpImage left;

  DfsOutputs outputs() const { return {disparity.get(), mask.get()}; }
};

// Null, with everything given back, when the processor refuses a step.
std::unique_ptr<CvpLink> CvpDepthEngine_OpenSession(const CvpSettings& settings);

inline void CvpDepthEngine_CloseSession(std::unique_ptr<CvpLink>& link) { link.reset(); }

// Matches the link's two images into its outputs and waits for that. kFailed when the processor
// refuses the pair or reports a failure, and std::bad_alloc when it ran short of memory; the link
// stays usable.
Status CvpDepthEngine_RunDfs(CvpLink& link);

// False when either of the two cannot be had.
[[nodiscard]] bool CvpDepthEngine_AllocOutputs(CvpLink& link, DfsOutputBytes bytes);

// Of the left and the right image.
inline std::array<CvpImageInfo, 2> CvpDepthEngine_GetImageInfo(const CvpLink& link) {
  return {link.left.info, link.right.info};
}

}  // namespace nimbrel::stereo
