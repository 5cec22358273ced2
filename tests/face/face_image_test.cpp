/*
 * Checks integral images, block means, matrix headers, integer roots and bin numbers against plain
 * arithmetic or constants worked out by hand. Seeded random pixels go through the builders, and
 * SumBelow gives the slow reference for each integral entry. The 16-bit integrals are then wrapped
 * in image headers and handed to FaceLevel_BlockMean, which needs them built first. Steps are
 * passed in bytes while the tests index in elements, so a step is the column count times the
 * element size. Several buffers start with a filler value, which shows both entries that were
 * missed and entries that had to stay as they were.
 */
#include "face/cascade/face_image.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "face/cascade/table_format.h"

namespace nimbrel::face {
namespace {

std::vector<uint8_t> RandomPixels(int width, int height, int pitch, uint64_t seed) {
  FaceRandom random(seed);
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * height);
  // The bytes between the width and the pitch are random too, so a builder that walked into the
  // padding would get different sums.
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(random.Next());
  (void)width;
  return pixels;
}

// Plain sums of the rectangle [0, x) x [0, y).
uint64_t SumBelow(const std::vector<uint8_t>& pixels, int pitch, int x, int y, bool squared) {
  // The 64-bit sum does not wrap here; callers reduce it to the width of the integral they compare
  // with.
  uint64_t sum = 0;
  for (int r = 0; r < y; ++r) {
    for (int c = 0; c < x; ++c) {
      const uint64_t v = pixels[r * pitch + c];
      sum += squared ? v * v : v;
    }
  }
  return sum;
}

// An integral has one more row and column than the picture, and entry (x, y) excludes pixel (x,
// y). Row 0 and column 0 must therefore be written as zeros over the filler. The total can reach
// 37 * 23 * 255 = 217005, beyond 16 bits, hence the modulo.
TEST(FaceIntegral, Build16MatchesPlainSumsModuloItsWidth) {
  constexpr int kWidth = 37, kHeight = 23, kPitch = 41, kColumns = 512;
  const std::vector<uint8_t> pixels = RandomPixels(kWidth, kHeight, kPitch, 3);
  std::vector<uint16_t> sum(kColumns * (kHeight + 3), 0xA5A5);
  std::vector<uint32_t> sqsum(kColumns * (kHeight + 3), 0xA5A5A5A5);
  FaceIntegral_Build16(pixels.data(), kPitch, sum.data(), kColumns * 2, sqsum.data(), kColumns * 4,
                       kWidth, kHeight);
  for (int y = 0; y <= kHeight; ++y) {
    for (int x = 0; x <= kWidth; ++x) {
      ASSERT_EQ(sum[y * kColumns + x], SumBelow(pixels, kPitch, x, y, false) % 65536) << x << y;
      ASSERT_EQ(sqsum[y * kColumns + x], SumBelow(pixels, kPitch, x, y, true) % (1ull << 32));
    }
  }
  // Without the squares the sums are the same.
  std::vector<uint16_t> alone(kColumns * (kHeight + 3));
  FaceIntegral_Build16(pixels.data(), kPitch, alone.data(), kColumns * 2, nullptr, 0, kWidth,
                       kHeight);
  for (int y = 0; y <= kHeight; ++y) {
    for (int x = 0; x <= kWidth; ++x) ASSERT_EQ(alone[y * kColumns + x], sum[y * kColumns + x]);
  }
}

TEST(FaceIntegral, SinglePixelAndWrappedBrightLevel) {
  uint8_t bright = 255;
  std::vector<uint16_t> sum(2 * 4);
  std::vector<uint32_t> sqsum(2 * 4);
  // A step of 4 bytes is two 16-bit entries, so index 3 is entry (1, 1), the sum over the single
  // pixel.
  FaceIntegral_Build16(&bright, 1, sum.data(), 4, sqsum.data(), 8, 1, 1);
  EXPECT_EQ(sum[3], 255);
  EXPECT_EQ(sqsum[3], 65025u);

  // A 300 x 300 level of 255: the integral wraps, its block means do not.
  constexpr int kSide = 300, kColumns = 512;
  std::vector<uint8_t> level(kSide * kSide, 255);
  std::vector<uint16_t> wide(kColumns * (kSide + 3));
  FaceIntegral_Build16(level.data(), kSide, wide.data(), kColumns * 2, nullptr, 0, kSide, kSide);
  // 300 * 300 * 255 = 22950000 leaves 12400 in 16 bits.
  EXPECT_EQ(wide[kSide * kColumns + kSide], 22950000 % 65536);
  FaceImage sum16 = FaceImage_Over(wide.data(), kColumns, kSide + 3, kFaceDepthS16, kColumns * 2);
  std::vector<uint8_t> means(kSide * kSide, 1);
  FaceImage dst = FaceImage_Over(means.data(), kSide, kSide, kFaceDepthU8, kSide);
  // A block of 8 x 8 sums to at most 64 * 255 = 16320, which fits 16 bits, so the difference of
  // its four corners is right modulo 65536 even where the corners have wrapped. 16320 >> 6 gives
  // 255 again.
  FaceLevel_BlockMean(&dst, &sum16, kSide, kSide, 3, 0, 0);
  for (int y = 0; y + 8 <= kSide; y += 7) {
    for (int x = 0; x + 8 <= kSide; ++x) ASSERT_EQ(means[y * kSide + x], 255);
  }
}

TEST(FaceLevel, BlockMeansAgreeWithPlainMeans) {
  constexpr int kColumns = 512;
  struct Case {
    int width, height, k;
  };
  // The sizes include the limits: 8 x 8 with k = 3 has exactly one window, and 20 x 7 has none
  // because 7 rows cannot hold 8, so its output must keep the filler throughout.
  for (const Case& c : {Case{5, 5, 1}, Case{33, 27, 1}, Case{33, 27, 2}, Case{33, 27, 3},
                        Case{8, 8, 3}, Case{20, 7, 3}}) {
    const std::vector<uint8_t> pixels = RandomPixels(c.width, c.height, c.width, c.k * 7 + 1);
    std::vector<uint16_t> integral(kColumns * (c.height + 3));
    FaceIntegral_Build16(pixels.data(), c.width, integral.data(), kColumns * 2, nullptr, 0, c.width,
                         c.height);
    FaceImage sum16 =
        FaceImage_Over(integral.data(), kColumns, c.height + 3, kFaceDepthS16, kColumns * 2);
    std::vector<uint8_t> means(c.width * c.height, 0xA5);
    FaceImage dst = FaceImage_Over(means.data(), c.width, c.height, kFaceDepthU8, c.width);
    FaceLevel_BlockMean(&dst, &sum16, c.width, c.height, c.k, 0, 0);
    const int n = 1 << c.k;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        int expected = 0xA5;  // Rows that no window reads are left alone.
        if (y + n <= c.height) {
          expected = 0;  // So are the last columns cleared.
          if (x + n <= c.width) {
            int sum = 0;
            for (int j = 0; j < n; ++j) {
              for (int i = 0; i < n; ++i) sum += pixels[(y + j) * c.width + x + i];
            }
            // The mean of n * n = 2^(2k) pixels is truncated, not rounded: for k = 1 a sum of 7
            // gives 7 >> 2 = 1.
            expected = sum >> (2 * c.k);
          }
        }
        ASSERT_EQ(means[y * c.width + x], expected)
            << c.width << "x" << c.height << " k " << c.k << " at " << x << "," << y;
      }
    }
  }
}

TEST(FaceIntegral, Build32MatchesPlainSumsAndRefusesMisfits) {
  constexpr int kSide = 50, kSquareColumns = 512;
  const std::vector<uint8_t> pixels = RandomPixels(kSide, kSide, kSide, 9);
  std::vector<uint32_t> sum((kSide + 1) * (kSide + 1), 7);
  std::vector<uint32_t> sqsum(kSquareColumns * (kSide + 1), 7);
  FaceImage src =
      FaceImage_Over(const_cast<uint8_t*>(pixels.data()), kSide, kSide, kFaceDepthU8, kSide);
  FaceImage sumImage =
      FaceImage_Over(sum.data(), kSide + 1, kSide + 1, kFaceDepthS32, (kSide + 1) * 4);
  FaceImage sqImage =
      FaceImage_Over(sqsum.data(), kSquareColumns, kSide + 1, kFaceDepthS32, kSquareColumns * 4);
  ASSERT_EQ(FaceIntegral_Build32(&src, &sumImage, &sqImage), 0);
  for (int y = 0; y <= kSide; ++y) {
    for (int x = 0; x <= kSide; ++x) {
      // No modulo is needed: 50 * 50 * 255 = 637500 and 50 * 50 * 65025 = 162562500 both fit 32
      // bits.
      ASSERT_EQ(sum[y * (kSide + 1) + x], SumBelow(pixels, kSide, x, y, false));
      ASSERT_EQ(sqsum[y * kSquareColumns + x], SumBelow(pixels, kSide, x, y, true));
    }
  }
  // A sum one row short, or of the wrong depth, is refused untouched.
  std::vector<uint32_t> untouched = sum;
  // The copied header still describes the buffer of `sum`, so the comparison at the end would
  // catch a partial write. 50 source rows need 51 sum rows.
  FaceImage shortSum = sumImage;
  shortSum.height = kSide;
  EXPECT_NE(FaceIntegral_Build32(&src, &shortSum, nullptr), 0);
  FaceImage wrongDepth = sumImage;
  wrongDepth.depth = kFaceDepthS16;
  EXPECT_NE(FaceIntegral_Build32(&src, &wrongDepth, nullptr), 0);
  EXPECT_EQ(sum, untouched);
}

TEST(FaceImage, MatrixHeaders) {
  std::vector<uint8_t> data(204 * 51);
  // 51 samples of 4 bytes fill the 204-byte step, so the rows follow each other without a gap;
  // `padded` below leaves 2 bytes after each row.
  FaceImage patch = FaceImage_Over(data.data(), 51, 51, kFaceDepthS32, 204);
  FaceMatrix out;
  ASSERT_EQ(FaceImage_GetMatrix(&patch, &out), &out);
  EXPECT_EQ(out.type, 0x42420203u);
  EXPECT_EQ(out.step, 204);

  FaceImage padded = FaceImage_Over(data.data(), 50, 3, kFaceDepthU8, 52);
  ASSERT_NE(FaceImage_GetMatrix(&padded, &out), nullptr);
  EXPECT_EQ(out.type, 0x42420000u);  // Not continuous.
  // A matrix passed in comes back itself, so no output header is needed. `out` must still hold the
  // valid header from the call above.
  EXPECT_EQ(FaceImage_GetMatrix(&out, nullptr), &out);

  // Each header has one reason to be refused: a depth of 16, a step of 12 bytes where four 4-byte
  // samples need 16, and null data.
  FaceImage unsignedShorts = FaceImage_Over(data.data(), 4, 4, 16, 8);
  FaceImage shortPitch = FaceImage_Over(data.data(), 4, 4, kFaceDepthS32, 12);
  FaceImage noData = FaceImage_Over(static_cast<uint8_t*>(nullptr), 4, 4, kFaceDepthU8, 4);
  for (const FaceImage* refused : {&unsignedShorts, &shortPitch, &noData}) {
    EXPECT_EQ(FaceImage_GetMatrix(refused, &out), nullptr);
  }
}

TEST(FaceIsqrt, Roots) {
  EXPECT_EQ(FaceIsqrt32(0), 0);
  EXPECT_EQ(FaceIsqrt32(1), 1);
  EXPECT_EQ(FaceIsqrt32(255), 15);
  EXPECT_EQ(FaceIsqrt32(65535), 255);
  EXPECT_EQ(FaceIsqrt32(-1), -1);
  EXPECT_EQ(FaceIsqrt64(123456789012ull), 351364u);
  // The table root stays within a sixteenth of the true one, and is never 0 for v >= 1.
  for (int64_t v = 1; v < (int64_t{1} << 31); v = v * 5 / 4 + 1) {
    const double root = std::sqrt(static_cast<double>(v));
    const int32_t table = FaceIsqrt32(static_cast<int32_t>(v));
    ASSERT_GE(table, 1);
    ASSERT_LE(std::abs(table - root), root / 16 + 1) << v;
    ASSERT_EQ(FaceIsqrt64(static_cast<uint64_t>(v)), static_cast<uint32_t>(root)) << v;
  }
  // A double would round 2^64 - 1 up to 2^64, whose root no longer fits 32 bits, so this expects
  // the exact integer root.
  EXPECT_EQ(FaceIsqrt64(~0ull), 0xffffffffu);
  // Zero gives 0 instead of a division by a zero root.
  EXPECT_EQ(FaceContrastFactor(0), 0u);
  // The factor is 2^28 over the root, here 833650; the true root 324 would give 828504.
  EXPECT_EQ(FaceContrastFactor(324 * 324), 0x10000000u / 322);           // The table root is 322.
  EXPECT_EQ(FaceContrastFactor(int64_t{1} << 32), 0x10000000u / 65536);  // Exact above 2^31.
}

TEST(FaceBin, ClampsAndWraps) {
  // Bin width 2^35 / 2^21 = 16384 in f * n, bin 0 centred on -8192 + 8192 = 0.
  EXPECT_EQ(FaceBin(8192, 1u << 21, 0, 1), 0);
  EXPECT_EQ(FaceBin(8192, 1u << 21, 5 * 16384, 1), 5);
  // Three bins below zero clamps to bin 0, and 200 bins above clamps to 47, the last one.
  EXPECT_EQ(FaceBin(8192, 1u << 21, -3 * 16384, 1), 0);
  EXPECT_EQ(FaceBin(8192, 1u << 21, 200 * 16384, 1), 47);
  // The product wraps like the 32-bit arithmetic it stands for.
  EXPECT_EQ(FaceBin(8192, 1u << 21, 0x10000, 0x10000), 0);
}

}  // namespace
}  // namespace nimbrel::face
