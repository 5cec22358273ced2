/*
 * Checks the base helpers for number conversion, mirrored indices, planes and exceptions at the
 * edges of their input. OpenCV is the reference for mirroring. An injected allocation failure
 * shows when a plane has to ask for new memory.
 */
#include <cmath>
#include <stdexcept>

#include <gmock/gmock.h>

#include "base/numeric.h"
#include "base/plane.h"
#include "base/status.h"
#include "runner/faults.h"
#include "support/planes.h"

namespace nimbrel {
namespace {

TEST(Saturate, IsDefinedForEveryInput) {
  EXPECT_EQ(Saturate<uint8_t>(-1), 0);
  EXPECT_EQ(Saturate<uint8_t>(256u), 255);
  EXPECT_EQ(Saturate<int16_t>(uint8_t{200}), 200);
  EXPECT_EQ(Saturate<int32_t>(0x80000000u), INT32_MAX);
  EXPECT_EQ(Saturate<uint32_t>(int64_t{-5}), 0u);
  EXPECT_EQ(Saturate<int32_t>(-2.9f), -2);
  // INT32_MAX has no float of its own. The next one up is 2^31, which must be caught before the
  // cast, since that cast is undefined.
  EXPECT_EQ(Saturate<int32_t>(2147483648.f), INT32_MAX);
  EXPECT_EQ(Saturate<int32_t>(-INFINITY), INT32_MIN);
  EXPECT_EQ(Saturate<int32_t>(NAN), 0);
  EXPECT_EQ(Saturate<uint8_t>(254.9), 254);
}

TEST(MirrorIndex, AgreesWithOpenCvFarOutsideTheRow) {
  for (int count : {1, 2, 5}) {
    // With 5 pixels the pattern repeats after 8, so -12 needs more than one reflection to come
    // back to 4.
    for (int i = -12; i < 17; ++i) {
      EXPECT_EQ(MirrorIndex(i, count), cv::borderInterpolate(i, count, cv::BORDER_REFLECT_101));
    }
  }
}

TEST(Plane, KeepsItsMemoryWhenItShrinksAndItsPixelsWhenItCannotGrow) {
  auto plane = Plane<int16_t>::Filled({8, 8}, 7);
  const test::FailNth failure(test::Resource::kPlatformMemory, 0);
  plane.Resize({4, 6});
  EXPECT_FALSE(failure.struck());
  EXPECT_THROW(plane.Resize({9, 8}), std::bad_alloc);
  // 2^16 times 2^16 is 2^32, which wraps to 0 in 32 bits and would then seem to fit the memory
  // already held.
  EXPECT_THROW(plane.Resize({1 << 16, 1 << 16}), std::bad_alloc);
  EXPECT_EQ(plane.size(), (Size{4, 6}));
  EXPECT_EQ(plane.at(3, 5), 7);
}

TEST(PlaneView, CropsAndReinterpretsWithinItsRows) {
  test::TestPlane<Pair8> pairs({5, 4});
  Fill(pairs.view(), {0, 0});
  Fill(pairs.view().Crop({3, 2, 5, 4}), {1, 2});
  const View8 bytes = pairs.view().As<uint8_t>();
  EXPECT_THAT(std::vector(bytes.row(3).begin(), bytes.row(3).end()),
              testing::ElementsAre(0, 0, 0, 0, 0, 0, 1, 2, 1, 2));
  EXPECT_EQ(cv::countNonZero(image::AsMat(bytes)), 8);
  EXPECT_TRUE(pairs.PaddingIntact());
}

TEST(CatchAll, TellsLackOfMemoryFromOtherExceptions) {
  EXPECT_EQ(CatchAll([] { return Status::kBadState; }), Status::kBadState);
  EXPECT_EQ(CatchAll([]() -> Status { throw std::bad_alloc(); }), Status::kNoMemory);
  EXPECT_EQ(CatchAll([]() -> Status { CV_Error(cv::Error::StsNoMem, ""); }), Status::kNoMemory);
  EXPECT_EQ(CatchAll([]() -> Status { CV_Error(cv::Error::StsBadArg, ""); }), Status::kFailed);
  EXPECT_EQ(CatchAll([]() -> Status { throw std::logic_error(""); }), Status::kFailed);
}

}  // namespace
}  // namespace nimbrel
