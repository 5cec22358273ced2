/*
 * Opens a session with the vision processor, readies everything one match needs, and turns the
 * processor's asynchronous match into a blocking call. Opening goes in a fixed order, since the
 * images need the session, the matcher needs the images' layouts, and the output buffers need the
 * sizes that the matcher reports. A match hands over the address of a record on the caller's
 * stack; the completion callback finds its way back through it, stores the status and wakes the
 * caller.
 */
#include "stereo/hardware/cvp_link.h"

#include <new>
#include <type_traits>

#include "parallel/auto_event.h"

namespace nimbrel::stereo {
namespace {

constexpr int32_t kDfsSetting = 10;
constexpr uint32_t kDfsCookie = 0x44465321;
constexpr uint32_t kFrameCookie = 0x46524D21;

// A completion carries nothing of ours but the address of the frame's cookie, so whatever it has to
// reach lies behind that cookie.
struct FrameInFlight {
  // Must stay the first member: in a standard-layout struct its address is also that of the whole
  // record, which the cast in CvpDepthEngine_DfsDone relies on.
  uint32_t cookie;
  int32_t* status;
  AutoEvent* completed;
};
static_assert(std::is_standard_layout_v<FrameInFlight>);

CvpSession* CvpDepthEngine_SessionEvent(CvpSession* session, uint32_t*) { return session; }

// Runs on a thread of the processor's service.
void CvpDepthEngine_DfsDone(int32_t status, CvpDfs*, const DfsOutputs*, const uint32_t* dfsCookie,
                            const uint32_t* frameCookie) {
  if (*dfsCookie != kDfsCookie || *frameCookie != kFrameCookie) return;
  const auto* const frame = reinterpret_cast<const FrameInFlight*>(frameCookie);
  *frame->status = status;
  // Signalled only after the status is stored, because the woken caller reads it at once and its
  // record ends with the call.
  static_cast<void>(AutoEvent_Signal(frame->completed));
}

}  // namespace

std::unique_ptr<CvpLink> CvpDepthEngine_OpenSession(const CvpSettings& settings) {
  auto link = std::make_unique<CvpLink>();
  link->settings = settings;
  link->session.reset(cvpCreateSession(CvpDepthEngine_SessionEvent, &link->userWord));
  CvpSession* const session = link->session.get();
  if (session == nullptr) return nullptr;

  link->left = CvpImage_Alloc(session, settings.imageSize);
  link->right = CvpImage_Alloc(session, settings.imageSize);
  if (link->left.buffer == nullptr || link->right.buffer == nullptr) return nullptr;

  DfsConfig& config = link->settings.dfs;
  // The layouts are known only once the images are allocated, so they are filled in here and not
  // by CvpSettings_Read.
  config.left = link->left.info;
  config.right = link->right.info;
  DfsOutputBytes bytes;
  link->dfs.reset(
      cvpInitDfs(session, &config, &bytes, kDfsSetting, CvpDepthEngine_DfsDone, &kDfsCookie));
  if (link->dfs == nullptr || !CvpDepthEngine_AllocOutputs(*link, bytes)) return nullptr;

  if (cvpStartSession(session) != kCvpOk) return nullptr;
  // Holds the same pointer as `session`, but its deleter only stops. Set after a successful start,
  // so that an earlier return deletes the session without stopping it.
  link->started.reset(session);
  return link;
}

bool CvpDepthEngine_AllocOutputs(CvpLink& link, DfsOutputBytes bytes) {
  link.disparity = CvpBuffer_Alloc(link.session.get(), bytes.disparity);
  link.mask = CvpBuffer_Alloc(link.session.get(), bytes.mask);
  return link.disparity != nullptr && link.mask != nullptr;
}

Status CvpDepthEngine_RunDfs(CvpLink& link) {
  AutoEvent completed;
  int32_t status = kCvpFailed;
  const FrameInFlight frame{kFrameCookie, &status, &completed};
  const CvpImage left = link.left.record();
  const CvpImage right = link.right.record();
  const DfsOutputs outputs = link.outputs();
  if (cvpDfs_Async(link.dfs.get(), &left, &right, link.settings.occlusionMinThreshold,
                   link.settings.occlusionThreshold, &outputs, &frame.cookie) != kCvpOk) {
    return Status::kFailed;
  }
  // Without a time limit: the processor may write into the buffers until it has called back.
  NIMBREL_RETURN_IF_ERROR(AutoEvent_Wait(&completed, kWaitForever));
  // Thrown here, on the caller's thread, since the callback runs on the service's and can only
  // pass the status on.
  if (status == kCvpNoMemory) throw std::bad_alloc();
  return status == kCvpOk ? Status::kOk : Status::kFailed;
}

}  // namespace nimbrel::stereo
