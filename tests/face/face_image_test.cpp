#include "face/cascade/face_image.h"

#include <gtest/gtest.h>

namespace nimbrel::face {
namespace {

TEST(FaceIsqrt, Roots) {
  EXPECT_EQ(FaceIsqrt32(0), 0);
  EXPECT_EQ(FaceIsqrt32(1), 1);
  EXPECT_EQ(FaceIsqrt32(255), 15);
  EXPECT_EQ(FaceIsqrt32(65535), 255);
  EXPECT_EQ(FaceIsqrt32(-1), -1);
  EXPECT_EQ(FaceIsqrt64(123456789012ull), 351364u);
}

}  // namespace
}  // namespace nimbrel::face
