/*
 * Checks that engine creation cleans up when a resource runs out, and which source of lens
 * distortion reaches the rectification tables. The second test gives the calibration a curve of 1
 * % and the coefficients 3 % in the corners, then reads back from the table's corner which of them
 * was used.
 */
#include "still/image_engine.h"

#include <gmock/gmock.h>

#include "runner/faults.h"

namespace nimbrel::still {
namespace {

constexpr Size kSize = {320, 240};

TEST(ImageEngine, CreationFailsCleanlyWithoutMemoryOrThreads) {
  for (test::Resource resource : {test::Resource::kPlatformMemory, test::Resource::kThread}) {
    // Fails request n in turn. The loop ends at the first n beyond the last request, where
    // creation must succeed.
    for (int n = 0;; ++n) {
      const test::FailNth fault(resource, n);
      EnginePtr engine;
      const Status status = ImageEngine_Create(engine, NIMBREL_MODE_MEASURE);
      EXPECT_EQ(status, fault.struck() ? Status::kNoMemory : Status::kOk);
      EXPECT_EQ(engine == nullptr, fault.struck());
      if (!fault.struck()) break;
    }
  }
}

// How far the corner of the main table lies from where an ideal lens would have it, in percent.
float CornerDistortion(ImageEngine& engine) {
  EXPECT_EQ(ImageEngine_PrepareRectify(engine, kSize, kSize), Status::kOk);
  // The centre is 160 columns from the edge, so 1 % moves the corner to x = -1.6.
  return -engine.cameras.rectifyMaps.forward.main.x.at(0, 0) / 160 * 100;
}

TEST(ImageEngine, SettersChooseTheSourceOfTheDistortion) {
  EnginePtr owner;
  ASSERT_EQ(ImageEngine_Create(owner, NIMBREL_MODE_MEASURE), Status::kOk);
  ImageEngine& engine = *owner;
  EXPECT_EQ(ImageEngine_PrepareRectify(engine, kSize, kSize), Status::kInvalidArgument);

  geometry::RectifyCalib calib{};
  calib.main = calib.aux = {200, 200, 160, 120, 0, 0.01f, 0, 0, 0, 0};  // 1 % in the corners.
  ImageEngine_SetCalibration(engine, ValuesOf(calib));
  ImageEngine_SetDistortionCoef(engine, {{0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 3}, {}});
  // The coefficients are set but not yet enabled, so the calibration's curve still rules.
  EXPECT_NEAR(CornerDistortion(engine), 1, 0.01);

  ImageEngine_EnableDistortion(engine, true);
  EXPECT_NEAR(CornerDistortion(engine), 3, 0.05);

  // At half the diagonal the coefficients give 0.25 %, and the stored curve nothing.
  const auto halfwayDistortion = [&] {
    // Called to rebuild the tables; (80, 60) then lies halfway to the centre, where 0.25 % is 0.2
    // pixels.
    CornerDistortion(engine);
    return (80 - engine.cameras.rectifyMaps.forward.main.x.at(80, 60)) / 80 * 100;
  };
  ASSERT_EQ(ImageEngine_SetRefineOptions(engine, true, 10, 10), Status::kOk);
  EXPECT_NEAR(halfwayDistortion(), 0.25, 0.03);
  ASSERT_EQ(ImageEngine_SetRefineOptions(engine, true, 1, 1), Status::kOk);
  EXPECT_NEAR(halfwayDistortion(), 0, 0.001);
  EXPECT_EQ(ImageEngine_SetRefineOptions(engine, true, 11, 1), Status::kInvalidArgument);
  EXPECT_EQ(ImageEngine_SetRefineOptions(engine, true, 1, -1), Status::kInvalidArgument);
}

}  // namespace
}  // namespace nimbrel::still
