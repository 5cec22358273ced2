// The detector's image and matrix headers, and the integral images and roots its cascades read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nimbrel::face {

// Sample depths: the bit count, with the top bit set for signed samples.
inline constexpr uint32_t kFaceDepthU8 = 8;
inline constexpr uint32_t kFaceDepthS16 = 0x80000010u;
inline constexpr uint32_t kFaceDepthS32 = 0x80000020u;
inline constexpr uint32_t kFaceImageHeaderSize = 32;

// A plane of `channels` interleaved samples of `depth`, `pitch` bytes from row to row.
struct FaceImage {
  uint32_t headerSize = kFaceImageHeaderSize;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t depth = kFaceDepthU8;
  int32_t channels = 1;
  int32_t pitch = 0;
  uint8_t* data = nullptr;
};

// A header of one channel over `data`, whose rows lie `pitch` bytes apart.
template <typename T>
FaceImage FaceImage_Over(T* data, int32_t width, int32_t height, uint32_t depth, int32_t pitch) {
  return {kFaceImageHeaderSize, width, height, depth, 1, pitch, reinterpret_cast<uint8_t*>(data)};
}

// Element type codes of a matrix header.
enum FaceTypeCode : int32_t {
  kFaceTypeU8 = 0,
  kFaceTypeS8 = 1,
  kFaceTypeS16 = 2,
  kFaceTypeS32 = 3,
  kFaceTypeF32 = 4,
  kFaceTypeF64 = 5,
  kFaceTypeS64 = 6,
};

inline constexpr uint32_t kFaceMatrixMagic = 0x42420000u;
inline constexpr uint32_t kFaceMatrixContinuous = 0x200u;

// What the cascades keep of an image: the type word is the magic, the continuity flag (when the
// step is exactly a row of elements) and the type code (depth code + 8 * (channels - 1)).
struct FaceMatrix {
  uint32_t type = 0;
  int32_t step = 0;
  int32_t* reference = nullptr;  // Always null.
  uint8_t* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;

  int32_t typeCode() const { return static_cast<int32_t>(type & 31); }
  // Entry (x, y) of a matrix of `elementSize`-byte elements; null without data.
  const uint8_t* entry(int32_t x, int32_t y, int32_t elementSize) const {
    return data ? data + static_cast<std::ptrdiff_t>(step) * y + x * elementSize : nullptr;
  }
};

// Points each cascade's corner pointers at the inner window of a width x height window at scale
// s, which leaves out a pixel at each side: top-left, top-right, bottom-left, bottom-right entries
// of the squared integral (elements of 4 or 8 bytes), of `sums` and of `sums16` (read as Sum and
// Sum16). Nothing for s <= 0.
template <typename Sum, typename Sum16>
void FaceCorners_Point(double s, uint32_t width, uint32_t height, const FaceMatrix& squares,
                       std::array<const uint8_t*, 4>& squareCorners, const FaceMatrix& sums,
                       std::array<const Sum*, 4>& sumCorners, const FaceMatrix& sums16,
                       std::array<const Sum16*, 4>& sum16Corners) {
  if (s <= 0) return;
  const auto m = static_cast<int32_t>(s + 0.5);
  const int32_t xe = m + static_cast<int32_t>((width - 2) * s + 0.5);
  const int32_t ye = m + static_cast<int32_t>((height - 2) * s + 0.5);
  const int32_t xs[4] = {m, xe, m, xe};
  const int32_t ys[4] = {m, m, ye, ye};
  const int32_t squareBytes = squares.typeCode() == kFaceTypeS64 ? 8 : 4;
  for (int c = 0; c < 4; ++c) {
    squareCorners[c] = squares.entry(xs[c], ys[c], squareBytes);
    sumCorners[c] = reinterpret_cast<const Sum*>(sums.entry(xs[c], ys[c], int32_t{sizeof(Sum)}));
    sum16Corners[c] =
        reinterpret_cast<const Sum16*>(sums16.entry(xs[c], ys[c], int32_t{sizeof(Sum16)}));
  }
}

// Bytes of one element of each type code; 0 where no element exists.
extern const int32_t kFaceElemSize[32];

// `out`, filled from `image`, or null when the image has no data, an unsupported depth, a side
// below 1, or a pitch (other than 0 or 0x7fffffff, which ask for the natural one) shorter than a
// row. Writes 0 to *status when it is given.
FaceMatrix* FaceImage_GetMatrix(const FaceImage* image, FaceMatrix* out, int32_t* status = nullptr);
// A matrix header stands for itself when it has data.
FaceMatrix* FaceImage_GetMatrix(FaceMatrix* matrix, FaceMatrix* out, int32_t* status = nullptr);

// Integral images have a row and a column more than their image: entry (x, y) sums the pixels of
// [0, x) x [0, y), and row 0 and column 0 are 0.

// The 16-bit integral (sums modulo 65536) and, unless `sqsum` is null, the squared integral
// (modulo 2^32) of a width x height u8 image. Rows height + 1 and height + 2 of each output are
// scratch for exact column sums, so each needs height + 3 rows of its pitch; pitches are in bytes.
void FaceIntegral_Build16(const uint8_t* src, int32_t srcPitch, uint16_t* sum, int32_t sumPitch,
                          uint32_t* sqsum, int32_t sqsumPitch, int32_t width, int32_t height);

// Level image k (1 to 3) of a width x height level from its 16-bit integral: at (x, y) the mean,
// rounded down, of the 2^k x 2^k block whose top-left pixel is (x, y). The last 2^k - 1 pixels of
// each written row become 0; the last 2^k - 1 rows are not written. (x0, y0) is the integral's
// entry of the level's top-left corner.
void FaceLevel_BlockMean(FaceImage* dst, const FaceImage* sum16, int32_t width, int32_t height,
                         int32_t k, int32_t x0, int32_t y0);

// The 32-bit integral and optional 32-bit squared integral of a u8 image. Nonzero, with nothing
// written, when `sum` is not s32 with one more row and column than `src`, or `sqsum` is 64-bit.
int32_t FaceIntegral_Build32(const FaceImage* src, FaceImage* sum, FaceImage* sqsum);

// floor(sqrt(v)), exact.
uint32_t FaceIsqrt64(uint64_t v);

// A table root, close to sqrt(v) and at least 1 for v >= 1; -1 for v < 0.
int32_t FaceIsqrt32(int32_t v);

// The contrast factor 2^28 / root(v) of a window whose variance term is v: 0 when v < 1.
uint32_t FaceContrastFactor(int64_t v);

// The quantisation that both cascade families share: the bin (0 to 47) of the feature value f
// under the contrast factor n, in wrapping 32-bit arithmetic as the tables were trained.
inline constexpr int kFaceBins = 48;
inline int32_t FaceBin(int32_t offset, uint32_t scale, int32_t f, uint32_t n) {
  const uint32_t product = static_cast<uint32_t>(offset) + static_cast<uint32_t>(f) * n;
  const int32_t coarse = static_cast<int32_t>(product) >> 14;
  const int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(coarse) * scale + 0x100000u) >> 21;
  return bin < 0 ? 0 : (bin > kFaceBins - 1 ? kFaceBins - 1 : bin);
}

}  // namespace nimbrel::face
