/*
 * Matches stereo pairs in software, one at a time, on a thread that each started session runs.
 * cvpDfs_Async checks a pair against the layouts given to cvpInitDfs and puts it in the session's
 * single slot; the thread matches it, empties the slot and then calls back. A session must be
 * started before it accepts a pair, and must outlive each CvpDfs made on it, because cvpDeInitDfs
 * stops it.
 */
#include "platform/cvp/cvp.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/cvp/dfs_matcher.h"

// The matcher keeps its working images between pairs, so it relies on the session to serve one
// pair at a time.
struct CvpDfs {
  CvpSession* session;
  DfsConfig config;
  nimbrel::platform::DfsMatcher matcher;
  DfsCallback callback;
  const uint32_t* cookie;
};

namespace {

constexpr uint32_t kStrideMultiple = 64;
constexpr uint32_t kMaxImageSide = 16384;

// Holds copies, so the caller's CvpImage and DfsOutputs structs may go once the submission
// returns; the buffers they point to may not.
struct Frame {
  CvpDfs* dfs;
  const uint8_t* left;
  const uint8_t* right;
  DfsOutputs outputs;
  const uint32_t* cookie;
};

// An exception that left here would end the process, so each becomes a status. OpenCV reports a
// failed allocation of its own as StsNoMem.
int32_t Match(const Frame& frame) noexcept {
  try {
    frame.dfs->matcher.Match(frame.left, frame.right, frame.outputs);
    return kCvpOk;
  } catch (const std::bad_alloc&) {
    return kCvpNoMemory;
  } catch (const cv::Exception& error) {
    return error.code == cv::Error::StsNoMem ? kCvpNoMemory : kCvpFailed;
  } catch (...) {
    return kCvpFailed;
  }
}

// The format is not compared; size and stride decide where the matcher reads.
bool HasLayout(const CvpImage* image, const CvpImageInfo& info) {
  return image != nullptr && image->buffer != nullptr && image->info.width == info.width &&
         image->info.height == info.height && image->info.stride == info.stride;
}

}  // namespace

// A thread that serves one frame at a time.
struct CvpSession {
 public:
  ~CvpSession() { Stop(); }

  bool Start() {
    const std::lock_guard lock(mutex_);
    const auto serve = [](void* session) -> void* {
      static_cast<CvpSession*>(session)->Serve();
      return nullptr;
    };
    // A repeated start keeps the running thread; a failed one leaves running_ false, so Submit
    // refuses.
    if (!running_) running_ = pthread_create(&thread_, nullptr, serve, this) == 0;
    return running_;
  }

  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      if (!running_) return;
      running_ = false;
    }
    changed_.notify_one();
    // Joined without the lock, which the thread needs to empty the slot and to see that running_
    // has changed.
    pthread_join(thread_, nullptr);
  }

  bool Submit(const Frame& frame) {
    const std::lock_guard lock(mutex_);
    // The slot stays filled while its frame is matched, so a second pair is refused rather than
    // queued.
    if (!running_ || frame_) return false;
    frame_ = frame;
    changed_.notify_one();
    return true;
  }

 private:
  void Serve() {
    while (const std::optional<Frame> frame = AwaitFrame()) {
      const int32_t status = Match(*frame);
      {
        // Before the callback, which may at once lead to the next submission.
        const std::lock_guard lock(mutex_);
        frame_.reset();
      }
      frame->dfs->callback(status, frame->dfs, &frame->outputs, frame->dfs->cookie, frame->cookie);
    }
  }

  // A frame that was accepted is served even when the session has been told to stop.
  std::optional<Frame> AwaitFrame() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return frame_ || !running_; });
    // A copy, which leaves the slot filled. It is empty only after a stop with nothing pending,
    // and that ends Serve.
    return frame_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Frame> frame_;
  bool running_ = false;
  pthread_t thread_{};
};

// Nothing happens to a software session that its owner would have to hear of.
CvpSession* cvpCreateSession(CvpSessionCallback, uint32_t*) {
  return new (std::nothrow) CvpSession;
}

int32_t cvpStartSession(CvpSession* session) {
  return session != nullptr && session->Start() ? kCvpOk : kCvpFailed;
}

int32_t cvpStopSession(CvpSession* session) {
  if (session == nullptr) return kCvpFailed;
  session->Stop();
  return kCvpOk;
}

int32_t cvpDeleteSession(CvpSession* session) {
  if (session == nullptr) return kCvpFailed;
  delete session;
  return kCvpOk;
}

int32_t cvpQueryImageInfo(uint32_t format, uint32_t width, uint32_t height, CvpImageInfo* info) {
  if (info == nullptr || width > kMaxImageSide || height > kMaxImageSide) return kCvpFailed;
  // A width of 100 gives a stride of 128. The side limit keeps stride * height within 2^28, so it
  // fits 32 bits.
  const uint32_t stride = cv::alignSize(width, kStrideMultiple);
  *info = {.format = format,
           .width = width,
           .height = height,
           .stride = stride,
           .partBytes = {stride * height, 0}};
  return kCvpOk;
}

CvpBuffer cvpMemAlloc(CvpSession* session, uint32_t bytes, uint32_t*) {
  if (session == nullptr || bytes == 0) return nullptr;
  return static_cast<CvpBuffer>(std::calloc(bytes, 1));
}

int32_t cvpMemFree(CvpSession*, CvpBuffer buffer) {
  std::free(buffer);
  return kCvpOk;
}

CvpDfs* cvpInitDfs(CvpSession* session, const DfsConfig* config, DfsOutputBytes* outputBytes,
                   int32_t, DfsCallback callback, const uint32_t* dfsCookie) {
  using nimbrel::platform::DfsMatcher;
  if (session == nullptr || config == nullptr || outputBytes == nullptr || callback == nullptr ||
      !DfsMatcher::Accepts(*config)) {
    return nullptr;
  }
  // Accepts has limited the sides to multiples of 4 up to 4096, so the product fits and divides by
  // 8: 640 x 480 gives 307200 and 38400 bytes.
  const uint32_t pixels = config->left.width * config->left.height;
  *outputBytes = {.disparity = pixels, .mask = pixels / 8};
  try {
    return new CvpDfs{session, *config, DfsMatcher(*config), callback, dfsCookie};
  } catch (...) {
    return nullptr;
  }
}

int32_t cvpDeInitDfs(CvpDfs* dfs) {
  if (dfs == nullptr) return kCvpFailed;
  // Waits for a pair in flight, whose matching and callback still use dfs. The session must be
  // started again before it takes another pair.
  dfs->session->Stop();
  delete dfs;
  return kCvpOk;
}

// The two thresholds tune the processor's own occlusion test and have no counterpart here.
int32_t cvpDfs_Async(CvpDfs* dfs, const CvpImage* left, const CvpImage* right, uint32_t, uint32_t,
                     const DfsOutputs* outputs, const uint32_t* frameCookie) {
  if (dfs == nullptr || !HasLayout(left, dfs->config.left) ||
      !HasLayout(right, dfs->config.right) || outputs == nullptr || outputs->disparity == nullptr ||
      outputs->mask == nullptr) {
    return kCvpFailed;
  }
  const Frame frame{dfs, left->buffer, right->buffer, *outputs, frameCookie};
  return dfs->session->Submit(frame) ? kCvpOk : kCvpFailed;
}

int32_t cvpImgConvert(const uint8_t* src, uint32_t width, uint32_t height, uint32_t srcStride,
                      uint32_t, uint8_t* dst, uint32_t dstStride, uint32_t) {
  if (src == nullptr || dst == nullptr || srcStride < width || dstStride < width) return kCvpFailed;
  // Copies only the visible part of each row, so the padding in dst keeps its old bytes.
  for (size_t y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, width);
  return kCvpOk;
}
