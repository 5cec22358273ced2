// Camera buffers of every awkward shape, several handles at once, and handles that come and go.
#include <dirent.h>
#include <malloc.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "runner/faults.h"
#include "still/disparity_data.h"
#include "support/scenes.h"
#include "support/still_camera.h"
#include "support/video_session.h"

namespace nimbrel {
namespace {

using test::Near;
using test::StillCamera;
using test::TestImage;
using test::ToCameraFormat;
using test::VideoSession;

// A picture with its own copy, to show that a call left it as it was.
struct Input {
  Input(const cv::Mat3b& bgr, uint32_t format, int padding)
      : picture(ToCameraFormat(bgr, format, padding)), copy(TestImage::CopyOf(picture)) {}
  bool Unchanged() const { return Near(picture, copy) && picture.PaddingIntact(); }

  TestImage picture;
  TestImage copy;
};

// Odd and tiny sizes, on exactly sized buffers with no padding or with chroma pitches unlike the
// luma pitch; a size of its own for the auxiliary picture in some. One handle sees them all.
struct BufferCase {
  Size main, aux;
  int padding;
};
// A side of 1 in NV21 leaves a chroma plane of no bytes, which TestImage gives no address.
constexpr BufferCase kBufferCases[] = {{{1, 2}, {1, 2}, 0},        {{2, 2}, {2, 2}, 3},
                                       {{5, 3}, {5, 3}, 2},        {{3, 5}, {3, 5}, 1},
                                       {{9, 9}, {9, 9}, 0},        {{17, 11}, {15, 9}, 2},
                                       {{33, 31}, {33, 31}, 0},    {{161, 121}, {161, 121}, 0},
                                       {{193, 145}, {129, 97}, 5}, {{192, 144}, {192, 144}, 1}};

// The pictures are scaled versions of what the cameras were calibrated at.
constexpr Size kCalibrated = {192, 144};
const test::StereoScene& Scene() {
  static const test::StereoScene scene = test::MakeLayeredScene(kCalibrated);
  return scene;
}

cv::Mat3b Resized(const cv::Mat3b& picture, Size size) {
  cv::Mat3b resized;
  cv::resize(picture, resized, image::ToCv(size), 0, 0, cv::INTER_AREA);
  return resized;
}

const std::vector<uint8_t>& Blob() {
  static const std::vector<uint8_t> blob = test::ShortBlob(test::IdealCalibration(kCalibrated));
  return blob;
}

TEST(CameraBuffers, StillCallsReadOnlyThePixelsAndWriteNoPadding) {
  StillCamera camera;
  camera.Calibrate(Blob(), kCalibrated, kCalibrated);
  for (const auto& [mainSize, auxSize, padding] : kBufferCases) {
    SCOPED_TRACE(testing::Message()
                 << mainSize.width << " x " << mainSize.height << ", padding " << padding);
    for (const uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12}) {
      const Input main(Resized(Scene().left, mainSize), format, padding);
      const Input aux(Resized(Scene().right, auxSize), format, padding + 1);
      const int32_t measured = camera.Measure(main.picture, aux.picture);
      // A picture with a side of 1 has no working size.
      const bool measurable = mainSize.width > 1 && mainSize.height > 1;
      EXPECT_TRUE(measurable ? measured == NIMBREL_OK || measured == NIMBREL_BAD_STATE
                             : measured == NIMBREL_INVALID_ARGUMENT)
          << measured;
      EXPECT_TRUE(main.Unchanged() && aux.Unchanged());

      for (const uint32_t outFormat : {format, uint32_t{TD_COLOR_FMT_BGR24}}) {
        const TestImage out(outFormat, mainSize, padding + 2);
        const FocusParam focus = {mainSize.width / 2, mainSize.height / 2, 70};
        const uint8_t unused = 0;
        EXPECT_EQ(ZEB_PXDM_Process_Front(camera.handle(), &unused, 1, &main.picture.record(),
                                         &focus, &out.record()),
                  measurable || outFormat == format ? NIMBREL_OK : NIMBREL_UNSUPPORTED);
        EXPECT_TRUE(main.Unchanged());
        EXPECT_TRUE(out.PaddingIntact());
        if (measured != NIMBREL_OK && outFormat == format) {
          EXPECT_TRUE(Near(out, main.picture));
        }
      }
    }
  }
}

TEST(CameraBuffers, VideoFramesReadOnlyThePixelsAndWriteNoPadding) {
  constexpr int kFrames = 3;
  for (const auto& [mainSize, auxSize, padding] : kBufferCases) {
    SCOPED_TRACE(testing::Message()
                 << mainSize.width << " x " << mainSize.height << ", padding " << padding);
    for (const uint32_t format : {TD_COLOR_FMT_NV21, TD_COLOR_FMT_YV12}) {
      VideoSession session;
      const CaliBlob blob = test::BlobOf(Blob());
      const CameraImageInfo info = {kCalibrated.width, kCalibrated.height, kCalibrated.width,
                                    kCalibrated.height};
      ASSERT_EQ(ZEB_PXBK_SetCaliData_Front(session.handle, &blob), NIMBREL_OK);
      ASSERT_EQ(ZEB_PXBK_SetCameraImageInfo_Front(session.handle, &info), NIMBREL_OK);
      const Input main(Resized(Scene().left, mainSize), format, padding);
      const Input aux(Resized(Scene().right, auxSize), TD_COLOR_FMT_GRAY, padding + 1);
      // YV12's two chroma planes must share a pitch.
      const TestImage out(format, mainSize, format == TD_COLOR_FMT_YV12 ? 0 : padding + 2);
      const bool accepted = std::min(mainSize.width, mainSize.height) >= 9;
      for (int frame = 0; frame < kFrames; ++frame) {
        const int32_t status = session.Process(main.picture, aux.picture, out);
        EXPECT_TRUE(accepted ? status != NIMBREL_INVALID_ARGUMENT
                             : status == NIMBREL_INVALID_ARGUMENT)
            << status;
        EXPECT_TRUE(main.Unchanged() && aux.Unchanged());
        EXPECT_TRUE(accepted ? out.PaddingIntact() : out.Untouched());
      }
    }
  }
}

// Rows are found with 32-bit offsets: a picture with a plane of 2 GiB or more is refused before a
// byte of it is read, by every call. Video frames have a smaller limit of their own.
TEST(CameraBuffers, PicturesTooLargeToWalkAreRefusedUnread) {
  const TestImage small(TD_COLOR_FMT_NV21, kCalibrated);
  const auto claiming = [&](Size size) {
    ImageRecord record = small;
    record.width = size.width;
    record.height = size.height;
    record.pitch[0] = record.pitch[1] = 0;
    return record;
  };
  const ImageRecord huge = claiming({65536, 65536});
  const ImageRecord tall = claiming({65536, 32768});

  StillCamera camera;
  camera.Calibrate(Blob(), kCalibrated, kCalibrated);
  EXPECT_EQ(camera.Measure(huge, small), NIMBREL_INVALID_ARGUMENT);
  EXPECT_EQ(camera.Measure(small, tall), NIMBREL_INVALID_ARGUMENT);
  const FocusParam focus = {0, 0, 70};
  const uint8_t unused = 0;
  for (const auto& [src, dst] : {std::pair(&huge, &huge), {&small.record(), &tall}}) {
    EXPECT_EQ(ZEB_PXDM_Process_Front(camera.handle(), &unused, 1, src, &focus, dst),
              NIMBREL_INVALID_ARGUMENT);
  }

  VideoSession session;
  const CaliBlob blob = test::BlobOf(Blob());
  ASSERT_EQ(ZEB_PXBK_SetCaliData_Front(session.handle, &blob), NIMBREL_OK);
  EXPECT_EQ(session.Process(huge, small, huge), NIMBREL_INVALID_ARGUMENT);
  const TestImage wide(TD_COLOR_FMT_NV21, {16001, 10});
  EXPECT_EQ(session.Process(wide, small, wide), NIMBREL_INVALID_ARGUMENT);
  EXPECT_TRUE(small.Untouched() && wide.Untouched());
}

// In the thread sanitizer's build this shows that handles share nothing unguarded.
TEST(Handles, SeveralOfBothFamiliesWorkAtOnce) {
  constexpr Size kStill = {192, 144};
  constexpr Size kVideo = {256, 192};
  constexpr int kFrames = 6;
  const test::StereoScene stillScene = test::MakeLayeredScene(kStill);
  const TestImage stillMain = ToCameraFormat(stillScene.left);
  const TestImage stillAux = ToCameraFormat(stillScene.right);
  const test::StereoScene videoScene = test::MakeLayeredScene(kVideo);
  const TestImage videoMain = ToCameraFormat(videoScene.left);
  const TestImage videoAux = ToCameraFormat(videoScene.right);
  const FocusParam focus = {kStill.width / 2, kStill.height / 2, 80};
  const uint8_t unused = 0;

  const auto still = [&](TestImage& out) {
    StillCamera camera(kStill);
    EXPECT_EQ(camera.Measure(stillMain, stillAux), NIMBREL_OK);
    EXPECT_EQ(ZEB_PXDM_Process_Front(camera.handle(), &unused, 1, &stillMain.record(), &focus,
                                     &out.record()),
              NIMBREL_OK);
  };
  const auto video = [&](TestImage& out) {
    VideoSession session(kVideo);
    for (int frame = 0; frame < kFrames; ++frame) {
      const int32_t status = session.Process(videoMain, videoAux, out);
      EXPECT_TRUE(status == NIMBREL_OK || status == NIMBREL_COVERED) << status;
    }
  };

  TestImage alone(TD_COLOR_FMT_NV21, kStill);
  still(alone);
  std::vector<TestImage> stills, videos;
  for (int i = 0; i < 2; ++i) {
    stills.emplace_back(TD_COLOR_FMT_NV21, kStill);
    videos.emplace_back(TD_COLOR_FMT_NV21, kVideo);
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back(still, std::ref(stills[i]));
    threads.emplace_back(video, std::ref(videos[i]));
  }
  for (std::thread& thread : threads) thread.join();
  for (const TestImage& out : stills) EXPECT_TRUE(Near(out, alone));
}

int ThreadCount() {
  DIR* const tasks = opendir("/proc/self/task");
  int count = 0;
  while (const dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// A thread that has been joined can still be listed for a moment.
bool ThreadsReturnTo(int count) {
  for (int attempt = 0; attempt < 100000; ++attempt) {
    if (ThreadCount() <= count) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(Handles, AThousandLivesLeaveNoThreadsOrMemoryBehind) {
  constexpr int kLives = 1000;
  constexpr Size kSize = {40, 30};
  const std::vector<uint8_t> blob = test::ShortBlob(test::IdealCalibration(kSize));
  const test::StereoScene scene = test::MakeLayeredScene(kSize);
  const TestImage main = ToCameraFormat(scene.left);
  const TestImage aux = ToCameraFormat(scene.right);
  const TestImage out(TD_COLOR_FMT_NV21, kSize);
  Plane8 map = Plane8::Filled(kSize, 40);
  Fill(map.view().Crop({0, 0, 20, 30}), 200);
  std::vector<uint8_t> record(still::DisparityData_Size(kSize, {}));
  still::DisparityData_Write(map, {}, record);
  const FocusParam focus = {5, 5, 80};

  const auto live = [&] {
    PxdmHandle* still = nullptr;
    ASSERT_EQ(ZEB_PXDM_Init_Front(&still, NIMBREL_MODE_RENDER), NIMBREL_OK);
    ASSERT_EQ(ZEB_PXDM_Process_Front(still, record.data(), static_cast<int32_t>(record.size()),
                                     &main.record(), &focus, &out.record()),
              NIMBREL_OK);
    ZEB_PXDM_Uninit_Front(&still);
    VideoSession video(kSize);
    ASSERT_NE(video.Process(main, aux, out), NIMBREL_INVALID_ARGUMENT);
  };
  live();  // Whatever is made once for the whole process.
  const int threads = ThreadCount();
  const int64_t blocks = test::LivePlatformBlocks();
  const size_t heap = mallinfo2().uordblks;
  for (int i = 0; i < kLives; ++i) live();
  EXPECT_TRUE(ThreadsReturnTo(threads));
  EXPECT_EQ(test::LivePlatformBlocks(), blocks);
  // The heap may keep what it has on its lists; it must not grow with every life.
  EXPECT_LT(mallinfo2().uordblks, heap + (size_t{1} << 20));
}

}  // namespace
}  // namespace nimbrel
