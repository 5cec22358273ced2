// What the exported functions do when a request for memory or a thread is refused, and that
// handles give back everything they take.
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runner/faults.h"
#include "support/scenes.h"
#include "support/still_camera.h"

namespace nimbrel {
namespace {

using test::FailNth;
using test::Near;
using test::Resource;
using test::TestImage;
using test::ToCameraFormat;

constexpr Size kSize = {192, 144};
constexpr FocusParam kFocus = {kSize.width / 2, kSize.height / 2, 80};

const char* NameOf(Resource resource) {
  constexpr const char* kNames[] = {"platform memory", "thread", "operator new", "OpenCV matrix"};
  return kNames[static_cast<int>(resource)];
}

bool Unmet(int32_t status) { return status == NIMBREL_NO_MEMORY; }

// Made before any fault, so that the test itself asks for nothing while one is armed.
struct Pictures {
  explicit Pictures(Size size)
      : scene(test::MakeLayeredScene(size)),
        main(ToCameraFormat(scene.left)),
        aux(ToCameraFormat(scene.right)),
        blob(test::ShortBlob(test::IdealCalibration(size))) {}

  const test::StereoScene scene;
  const TestImage main;
  const TestImage aux;
  const std::vector<uint8_t> blob;
};

const Pictures& Shot() {
  static const Pictures pictures(kSize);
  return pictures;
}

// Video needs a larger picture for its depth.
constexpr Size kVideoSize = {400, 300};
const Pictures& Clip() {
  static const Pictures pictures(kVideoSize);
  return pictures;
}

// One application's work on a measuring handle; each step runs once the one before it succeeded.
struct StillRun {
  int32_t init = -1, calibrate = -1, measure = -1, render = -1;
  PxdmHandle* handle = nullptr;
  TestImage out{TD_COLOR_FMT_NV21, kSize};

  void Calibrate() {
    const CaliBlob cali = test::BlobOf(Shot().blob);
    const CameraImageInfo info = {kSize.width, kSize.height, kSize.width, kSize.height};
    EXPECT_EQ(ZEB_PXDM_SetCameraImageInfo_Front(handle, &info), NIMBREL_OK);
    calibrate = ZEB_PXDM_SetCaliData_Front(handle, &cali);
  }
  void Measure() {
    const DisparityRequest request = {0, 60, nullptr, nullptr, 0};
    measure = ZEB_PXDM_CalcDisparityData_Front(handle, &Shot().main.record(), &Shot().aux.record(),
                                               &request);
  }
  void Render() {
    const int32_t size = 1;
    const uint8_t unused = 0;
    render = ZEB_PXDM_Process_Front(handle, &unused, size, &Shot().main.record(), &kFocus,
                                    &out.record());
  }
  void Steps() {
    init = ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_MEASURE);
    if (init != NIMBREL_OK) return;
    Calibrate();
    if (calibrate != NIMBREL_OK) return;
    Measure();
    if (measure == NIMBREL_OK) Render();
  }
  // Takes up again from the step that failed.
  void Finish() {
    if (init != NIMBREL_OK) {
      ASSERT_EQ(ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_MEASURE), NIMBREL_OK);
    }
    if (init != NIMBREL_OK || calibrate != NIMBREL_OK) Calibrate();
    ASSERT_EQ(calibrate, NIMBREL_OK);
    if (measure != NIMBREL_OK) Measure();
    ASSERT_EQ(measure, NIMBREL_OK);
    Render();
    ASSERT_EQ(render, NIMBREL_OK);
  }
  ~StillRun() { ZEB_PXDM_Uninit_Front(&handle); }
};

TEST(Resources, EveryStillCallSurvivesTheLossOfAnyOneRequest) {
  StillRun clean;
  clean.Steps();
  ASSERT_EQ(clean.render, NIMBREL_OK);
  ASSERT_FALSE(Near(clean.out, Shot().main)) << "the shot must give a blur";

  for (const Resource resource : test::kAllResources) {
    bool struck = true;
    for (int n = 0; struck; n = 2 * n + 1) {
      SCOPED_TRACE(testing::Message() << NameOf(resource) << " request " << n);
      StillRun run;
      {
        const FailNth fault(resource, n);
        run.Steps();
        struck = fault.struck();
      }
      for (const int32_t status : {run.init, run.calibrate, run.measure, run.render}) {
        EXPECT_TRUE(status == -1 || status == NIMBREL_OK || Unmet(status)) << status;
      }
      if (run.init != NIMBREL_OK) {
        EXPECT_EQ(run.handle, nullptr);
      }
      // A rendering that fails part-way passes the picture through.
      if (Unmet(run.render)) {
        EXPECT_TRUE(Near(run.out, Shot().main));
      }
      run.Finish();
      EXPECT_TRUE(Near(run.out, clean.out));
      EXPECT_TRUE(run.out.PaddingIntact());
    }
  }
}

constexpr int kFramesUnderFault = 3;

// A video handle's set-up and first frames; each step runs once the one before it succeeded.
struct VideoRun {
  PxbkHandle* handle = nullptr;
  BokehRequest request{};
  int32_t init = -1, calibrate = -1;
  std::vector<int32_t> frames = std::vector<int32_t>(kFramesUnderFault, -1);
  TestImage out{TD_COLOR_FMT_NV21, kVideoSize};

  VideoRun() {
    EXPECT_EQ(ZEB_PXBK_GetDefaultParam_Front(&request), NIMBREL_OK);
    request.focusX = kFocus.x;
    request.focusY = kFocus.y;
  }
  ~VideoRun() { ZEB_PXBK_Uninit_Front(&handle); }

  void Calibrate() {
    const CaliBlob cali = test::BlobOf(Clip().blob);
    const CameraImageInfo info = {kVideoSize.width, kVideoSize.height, kVideoSize.width,
                                  kVideoSize.height};
    EXPECT_EQ(ZEB_PXBK_SetCameraImageInfo_Front(handle, &info), NIMBREL_OK);
    calibrate = ZEB_PXBK_SetCaliData_Front(handle, &cali);
  }
  int32_t Frame() {
    return ZEB_PXBK_Process_Front(handle, &Clip().main.record(), &Clip().aux.record(),
                                  &out.record(), &request);
  }
  void Steps() {
    init = ZEB_PXBK_Init_Front(&handle);
    if (init != NIMBREL_OK) return;
    Calibrate();
    if (calibrate != NIMBREL_OK) return;
    for (int32_t& frame : frames) frame = Frame();
  }
  // Takes up again from the step that failed, and shows frames until the depth has arrived. The
  // bound only ends a test that would never pass.
  bool Blurs() {
    if (init != NIMBREL_OK && ZEB_PXBK_Init_Front(&handle) != NIMBREL_OK) return false;
    if (init != NIMBREL_OK || calibrate != NIMBREL_OK) Calibrate();
    for (int frame = 0; frame < 5000; ++frame) {
      if (Frame() == NIMBREL_OK && !Near(out, Clip().main, 2)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

TEST(Resources, EveryVideoCallSurvivesTheLossOfAnyOneRequest) {
  {
    VideoRun clean;
    clean.Steps();
    ASSERT_TRUE(clean.Blurs());
  }
  for (const Resource resource : test::kAllResources) {
    bool struck = true;
    for (int n = 0; struck; n = 2 * n + 1) {
      SCOPED_TRACE(testing::Message() << NameOf(resource) << " request " << n);
      VideoRun run;
      {
        const FailNth fault(resource, n);
        run.Steps();
        struck = fault.struck();
      }
      // No engine is reported as an invalid argument.
      EXPECT_TRUE(run.init == NIMBREL_OK || run.init == NIMBREL_INVALID_ARGUMENT ||
                  Unmet(run.init));
      if (run.init != NIMBREL_OK) {
        EXPECT_EQ(run.handle, nullptr);
      }
      EXPECT_TRUE(run.calibrate == -1 || run.calibrate == NIMBREL_OK || Unmet(run.calibrate));
      for (const int32_t status : run.frames) {
        EXPECT_TRUE(status == -1 || status == NIMBREL_OK || Unmet(status) ||
                    status == NIMBREL_NO_RESOURCES)
            << status;
      }
      EXPECT_TRUE(run.Blurs());
      EXPECT_TRUE(run.out.PaddingIntact());
    }
  }
}

}  // namespace
}  // namespace nimbrel
