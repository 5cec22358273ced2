/*
 * Exercises the image record functions from allocation through checking and copying to the bridge
 * with OpenCV matrices. Most tests build a plane layout, run one operation and compare addresses,
 * a status or pixels with values worked out by hand. Refused calls get the same attention as
 * served ones: the allocation and copy tests also check that a refusal leaves its output as it
 * was. Chroma planes may be halved in one direction or both, so many expected numbers follow from
 * the format.
 */
#include "image/image_record.h"

#include <gmock/gmock.h>

#include "runner/faults.h"
#include "support/planes.h"

namespace nimbrel::image {
namespace {

using test::Near;
using test::TestImage;

TEST(ImageAlloc, LaysPlanesOutInOneBlock) {
  Image image;
  // Width 5 is padded to a pitch of 8, so three luma rows take 24 bytes. The interleaved chroma
  // has one row of 8, because height 3 halves downwards, which makes 32.
  ASSERT_EQ(Image_Alloc({5, 3}, TD_COLOR_FMT_NV21, image), Status::kOk);
  EXPECT_THAT(image.record.pitch, testing::ElementsAre(8, 8, 0, 0));
  EXPECT_EQ(image.record.plane[1], image.memory.data() + 24);
  EXPECT_EQ(image.memory.size(), 32u);

  // The same image is allocated again in a new layout: 4 luma rows of 8 are 32 bytes, and each
  // chroma plane adds 2 rows of 4, so the third plane starts at 40.
  ASSERT_EQ(Image_Alloc({6, 4}, TD_COLOR_FMT_I420, image), Status::kOk);
  EXPECT_THAT(image.record.pitch, testing::ElementsAre(8, 4, 4, 0));
  EXPECT_EQ(image.record.plane[2], image.memory.data() + 40);
  EXPECT_EQ(image.memory.size(), 48u);

  EXPECT_EQ(Image_Alloc({6, 4}, TD_COLOR_FMT_BGR24, image), Status::kUnsupported);
  EXPECT_EQ(Image_Alloc({0, 4}, TD_COLOR_FMT_GRAY, image), Status::kInvalidArgument);
  EXPECT_EQ(Image_Alloc({65536, 65536}, TD_COLOR_FMT_GRAY, image), Status::kNoMemory);
  // Rounded up to a multiple of 8, this width would be 2^31, one more than an int32 holds.
  EXPECT_EQ(Image_Alloc({INT32_MAX, 1}, TD_COLOR_FMT_GRAY, image), Status::kNoMemory);
  const test::FailNth failure(test::Resource::kPlatformMemory, 0);
  EXPECT_EQ(Image_Alloc({8, 8}, TD_COLOR_FMT_GRAY, image), Status::kNoMemory);
  // Still the format of the second allocation, so none of the refused calls replaced the record.
  EXPECT_EQ(image.record.format, TD_COLOR_FMT_I420);
}

TEST(CheckImage, RefusesWhatCouldNotBeWalked) {
  const TestImage sound(TD_COLOR_FMT_YV12, {8, 4});
  // Damages a copy of the record, so each case starts from the sound one. Packed pitches are
  // filled in before the check, which is why a pitch of 0 passes below.
  const auto checkAfter = [&](auto damage) {
    ImageRecord image = sound;
    damage(image);
    return CheckImage(WithPackedPitches(image));
  };
  EXPECT_EQ(checkAfter([](ImageRecord& i) { i.pitch[1] = 0; }), Status::kOk);
  // Chroma rows of an 8 pixel wide YV12 image hold 4 bytes, so a pitch of 3 is too short.
  EXPECT_EQ(checkAfter([](ImageRecord& i) { i.pitch[2] = 3; }), Status::kInvalidArgument);
  EXPECT_EQ(checkAfter([](ImageRecord& i) { i.plane[2] = nullptr; }), Status::kInvalidArgument);
  EXPECT_EQ(checkAfter([](ImageRecord& i) { i.height = 0; }), Status::kInvalidArgument);
  EXPECT_EQ(checkAfter([](ImageRecord& i) { i.format = 0x999; }), Status::kUnsupported);

  // No plane may span more than 2 GiB - 1 bytes; the pixels are not read.
  const auto checkSize = [&](int width, int height, uint32_t format = TD_COLOR_FMT_GRAY) {
    return checkAfter([=](ImageRecord& i) {
      i = {format, width, height, {i.plane[0], i.plane[0]}, {}};
    });
  };
  // 46340 squared is 2147395600, just under 2^31 - 1. Of the next two, 65536 x 32767 stays 65536
  // bytes below 2^31 and 65536 x 32768 reaches it exactly.
  EXPECT_EQ(checkSize(46340, 46340), Status::kOk);
  EXPECT_EQ(checkSize(65536, 32767), Status::kOk);
  EXPECT_EQ(checkSize(65536, 32768), Status::kInvalidArgument);
  EXPECT_EQ(checkSize(INT32_MAX, 1), Status::kOk);
  EXPECT_EQ(checkSize(INT32_MAX, 2), Status::kInvalidArgument);
  EXPECT_EQ(checkSize(65536, 65536, TD_COLOR_FMT_NV21), Status::kInvalidArgument);
}

TEST(ImageCopy, CopiesRowsOnlyAndLeavesARefusedDestinationAlone) {
  int served = 0;
  for (const FormatLayout& layout : layouts::kAll) {
    const auto src = TestImage::Random(layout.format, {14, 5}, 1, 1);
    const TestImage dst(layout.format, {14, 5});
    if (Image_Copy(src, dst) == Status::kUnsupported) {
      EXPECT_TRUE(dst.Untouched());
      continue;
    }
    ++served;
    // Copying an image onto itself must succeed and keep the pixels that the next line compares.
    EXPECT_EQ(Image_Copy(dst, dst), Status::kOk);
    EXPECT_TRUE(Near(dst, src));
    EXPECT_TRUE(dst.PaddingIntact());
  }
  // Fixes how many formats are served, as a loop that skipped them all would otherwise pass.
  EXPECT_EQ(served, 12);

  const TestImage nv21(TD_COLOR_FMT_NV21, {4, 4});
  EXPECT_EQ(Image_Copy(TestImage(TD_COLOR_FMT_NV12, {4, 4}), nv21), Status::kInvalidArgument);
  EXPECT_EQ(Image_Copy(TestImage(TD_COLOR_FMT_NV21, {4, 6}), nv21), Status::kInvalidArgument);
}

TEST(ImageCopyRect, MovesEachPlaneAtItsOwnResolution) {
  // The pixel rectangles below are left, top, right, bottom, and these are their plane
  // equivalents. For NV21 chroma, left 5 halves to pair 2, which is byte 4; width 6 is 3 pairs or
  // 6 bytes; top 3 becomes row 1 and height 5 becomes 2 rows.
  const struct {
    uint32_t format;
    int plane;
    cv::Rect from;  // In bytes of that plane.
    cv::Point to;
  } kCases[] = {
      {TD_COLOR_FMT_GRAY32, 0, {20, 3, 24, 5}, {8, 4}},
      {TD_COLOR_FMT_NV21, 0, {5, 3, 6, 5}, {2, 4}},
      {TD_COLOR_FMT_NV21, 1, {4, 1, 6, 2}, {2, 2}},
      {TD_COLOR_FMT_NV16, 1, {4, 3, 6, 5}, {2, 4}},
      {TD_COLOR_FMT_I420, 2, {2, 1, 3, 2}, {1, 2}},
      {TD_COLOR_FMT_YUV422_PLANAR, 1, {2, 3, 3, 5}, {1, 4}},
  };
  for (const auto& c : kCases) {
    const auto src = TestImage::Random(c.format, {12, 10});
    const TestImage dst(c.format, {12, 10}, 2);
    // Starts from the destination's own content, so a byte written outside the rectangle shows up
    // as a difference.
    cv::Mat expected = AsMat(dst.plane(c.plane)).clone();
    AsMat(src.plane(c.plane))(c.from).copyTo(expected({c.to, c.from.size()}));
    ASSERT_EQ(Image_CopyRect(src, {5, 3, 11, 8}, dst, {2, 4, 8, 9}), Status::kOk);
    EXPECT_TRUE(Near(AsMat(dst.plane(c.plane)), expected)) << std::hex << c.format;
  }
}

TEST(ImageCopyRect, WritesNothingForBadOrEmptyRectangles) {
  const auto src = TestImage::Random(TD_COLOR_FMT_NV21, {12, 10});
  const TestImage dst(TD_COLOR_FMT_NV21, {12, 10});
  EXPECT_EQ(Image_CopyRect(src, {0, 0, 4, 4}, dst, {0, 0, 6, 4}), Status::kInvalidArgument);
  EXPECT_EQ(Image_CopyRect(src, {0, 0, 4, 4}, dst, {10, 0, 14, 4}), Status::kInvalidArgument);
  // Both rectangles are 8 columns less than nothing wide, so they agree in size and count as
  // empty: the call succeeds although their edges lie outside the images.
  EXPECT_EQ(Image_CopyRect(src, {20, 0, 12, 4}, dst, {0, 0, -8, 4}), Status::kOk);
  EXPECT_TRUE(dst.Untouched());
  const TestImage bgr(TD_COLOR_FMT_BGR24, {4, 4});
  EXPECT_EQ(Image_CopyRect(bgr, {0, 0, 2, 2}, bgr, {2, 2, 4, 4}), Status::kUnsupported);
}

TEST(MatBridge, DescribesTheSamePixels) {
  const cv::Mat3b whole(6, 8);
  // A part of a larger matrix keeps the larger one's row step, here 24 bytes for rows of 15, so
  // the pitch has to survive the round trip.
  const cv::Mat part = whole(cv::Rect(1, 2, 5, 3));
  const cv::Mat back = AsMat(TriplesOf(RecordOf(TD_COLOR_FMT_BGR24, ViewOf<Triple8>(part))));
  // Compares addresses, not values, so it doesn't matter that the pixels were never set. Row 2,
  // column 4 is the last pixel and depends on both pitch and pixel size.
  EXPECT_EQ(back.ptr(2, 4), part.ptr(2, 4));
  EXPECT_EQ(back.size(), part.size());
  EXPECT_EQ(back.type(), CV_8UC3);
  const ConstView8 bytes = ViewOf<uint8_t>(part.reshape(1));
  EXPECT_EQ(LumaOf(RecordOf(TD_COLOR_FMT_GRAY, bytes)).rowData(2), part.ptr(2));
}

}  // namespace
}  // namespace nimbrel::image
