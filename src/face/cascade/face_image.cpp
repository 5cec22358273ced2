#include "face/cascade/face_image.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace nimbrel::face {
namespace {

constexpr int32_t kUnsupported = 255;

// Depth code by ((depth >> 2) & 63) + (depth >> 31).
constexpr std::array<uint8_t, 18> kDepthCode = [] {
  std::array<uint8_t, 18> table{};
  table.fill(kUnsupported);
  auto set = [&table](uint32_t depth, uint8_t code) {
    table[((depth >> 2) & 63) + (depth >> 31)] = code;
  };
  set(8, kFaceTypeU8);
  set(0x80000008u, kFaceTypeS8);
  set(0x80000010u, kFaceTypeS16);
  set(0x80000020u, kFaceTypeS32);
  set(32, kFaceTypeF32);
  set(64, kFaceTypeF64);
  set(0x80000040u, kFaceTypeS64);
  return table;
}();

constexpr std::array<uint32_t, 256> kSquares = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) table[i] = i * i;
  return table;
}();

// floor(16 * sqrt(i)).
constexpr std::array<uint32_t, 256> kRoots = [] {
  std::array<uint32_t, 256> table{};
  uint32_t root = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    while ((root + 1) * (root + 1) <= 256 * i) ++root;
    table[i] = root;
  }
  return table;
}();

template <typename T>
T* RowOf(void* base, int32_t pitch, int32_t row) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(base) +
                              static_cast<std::ptrdiff_t>(pitch) * row);
}

}  // namespace

const int32_t kFaceElemSize[32] = {1, 1, 2, 4,  4,  8,  8,  0, 2, 2, 4, 8,  8,  16, 16, 0,
                                   3, 3, 6, 12, 12, 24, 24, 0, 4, 4, 8, 16, 16, 32, 32, 0};

FaceMatrix* FaceImage_GetMatrix(const FaceImage* image, FaceMatrix* out, int32_t* status) {
  if (status) *status = 0;
  if (!image || !out || image->headerSize != kFaceImageHeaderSize || !image->data) return nullptr;
  const uint32_t index = ((image->depth >> 2) & 63) + (image->depth >> 31);
  if (index >= kDepthCode.size() || image->channels < 1 || image->channels > 4) return nullptr;
  const int32_t code = kDepthCode[index] + 8 * (image->channels - 1);
  if ((code & 7) == 7 || image->width < 1 || image->height < 1) return nullptr;
  const int32_t natural = image->height == 1 ? 0 : image->width * kFaceElemSize[code & 31];
  const bool askNatural = image->pitch == 0 || image->pitch == 0x7fffffff;
  if (!askNatural && image->pitch < natural) return nullptr;
  out->rows = image->height;
  out->cols = image->width;
  out->data = image->data;
  out->reference = nullptr;
  out->step = askNatural || image->height == 1 ? natural : image->pitch;
  out->type = kFaceMatrixMagic | static_cast<uint32_t>(code & 31) |
              (out->step == natural ? kFaceMatrixContinuous : 0);
  return out;
}

FaceMatrix* FaceImage_GetMatrix(FaceMatrix* matrix, FaceMatrix* /*out*/, int32_t* status) {
  if (status) *status = 0;
  return matrix && (matrix->type >> 16) == (kFaceMatrixMagic >> 16) && matrix->data ? matrix
                                                                                    : nullptr;
}

void FaceIntegral_Build16(const uint8_t* src, int32_t srcPitch, uint16_t* sum, int32_t sumPitch,
                          uint32_t* sqsum, int32_t sqsumPitch, int32_t width, int32_t height) {
  // Exact column sums of the rows so far live in the rows below the output.
  uint32_t* columns = RowOf<uint32_t>(sum, sumPitch, height + 1);
  std::memset(sum, 0, sizeof(uint16_t) * (width + 1));
  std::memset(columns, 0, sizeof(uint32_t) * width);
  uint64_t* squareColumns = nullptr;
  if (sqsum) {
    squareColumns = RowOf<uint64_t>(sqsum, sqsumPitch, height + 1);
    std::memset(sqsum, 0, sizeof(uint32_t) * (width + 1));
    std::memset(squareColumns, 0, sizeof(uint64_t) * width);
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = src + static_cast<std::ptrdiff_t>(srcPitch) * y;
    uint16_t* out = RowOf<uint16_t>(sum, sumPitch, y + 1);
    out[0] = 0;
    uint32_t running = 0;
    for (int32_t x = 0; x < width; ++x) {
      running += row[x];
      columns[x] += running;
      out[x + 1] = static_cast<uint16_t>(columns[x]);
    }
    if (squareColumns) {
      uint32_t* squares = RowOf<uint32_t>(sqsum, sqsumPitch, y + 1);
      squares[0] = 0;
      uint32_t runningSquares = 0;
      for (int32_t x = 0; x < width; ++x) {
        runningSquares += kSquares[row[x]];
        squareColumns[x] += runningSquares;
        squares[x + 1] = static_cast<uint32_t>(squareColumns[x]);
      }
    }
  }
}

void FaceLevel_BlockMean(FaceImage* dst, const FaceImage* sum16, int32_t width, int32_t height,
                         int32_t k, int32_t x0, int32_t y0) {
  const int32_t n = 1 << k;
  if (height < n || width < 1) return;
  const int32_t stride = sum16->width;
  const auto* integral = reinterpret_cast<const uint16_t*>(sum16->data) + x0 + y0 * stride;
  for (int32_t r = 0; r + n <= height; ++r) {
    const uint16_t* top = integral + r * stride;
    const uint16_t* bottom = top + n * stride;
    uint8_t* out = dst->data + static_cast<std::ptrdiff_t>(dst->pitch) * r;
    int32_t x = 0;
    for (; x + n <= width; ++x) {
      // The block sum is below 65536 and 65536 >> 2k is a multiple of 256, so the wrap of the
      // entries does not reach the 8 bits kept.
      const int32_t v = top[x] - top[x + n] + bottom[x + n] - bottom[x];
      out[x] = static_cast<uint8_t>(v >> (2 * k));
    }
    for (; x < width; ++x) out[x] = 0;
  }
}

int32_t FaceIntegral_Build32(const FaceImage* src, FaceImage* sum, FaceImage* sqsum) {
  FaceMatrix srcView, sumView, sqView;
  const FaceMatrix* s = FaceImage_GetMatrix(src, &srcView);
  const FaceMatrix* d = FaceImage_GetMatrix(sum, &sumView);
  const FaceMatrix* q = sqsum ? FaceImage_GetMatrix(sqsum, &sqView) : nullptr;
  if (!s || !d || (sqsum && !q)) return 1;
  if (s->typeCode() != kFaceTypeU8 || d->typeCode() != kFaceTypeS32 || d->rows != s->rows + 1 ||
      d->cols != s->cols + 1) {
    return 1;
  }
  if (q && (q->typeCode() == kFaceTypeS64 || q->rows < s->rows + 1 || q->cols < s->cols + 1)) {
    return 1;
  }
  const int32_t width = s->cols;
  std::memset(d->data, 0, sizeof(uint32_t) * (width + 1));
  if (q) std::memset(q->data, 0, sizeof(uint32_t) * (width + 1));
  for (int32_t y = 0; y < s->rows; ++y) {
    const uint8_t* row = s->data + static_cast<std::ptrdiff_t>(s->step) * y;
    const uint32_t* above = RowOf<uint32_t>(d->data, d->step, y);
    uint32_t* out = RowOf<uint32_t>(d->data, d->step, y + 1);
    out[0] = 0;
    uint32_t running = 0;
    for (int32_t x = 0; x < width; ++x) {
      running += row[x];
      out[x + 1] = above[x + 1] + running;
    }
    if (q) {
      const uint32_t* squaresAbove = RowOf<uint32_t>(q->data, q->step, y);
      uint32_t* squares = RowOf<uint32_t>(q->data, q->step, y + 1);
      squares[0] = 0;
      uint32_t runningSquares = 0;
      for (int32_t x = 0; x < width; ++x) {
        runningSquares += kSquares[row[x]];
        squares[x + 1] = squaresAbove[x + 1] + runningSquares;
      }
    }
  }
  return 0;
}

uint32_t FaceIsqrt64(uint64_t v) {
  uint64_t root = 0;
  uint64_t remainder = 0;
  for (int shift = 62; shift >= 0; shift -= 2) {
    remainder = (remainder << 2) | ((v >> shift) & 3);
    const uint64_t trial = (root << 2) | 1;
    root <<= 1;
    if (remainder >= trial) {
      remainder -= trial;
      root |= 1;
    }
  }
  return static_cast<uint32_t>(root);
}

int32_t FaceIsqrt32(int32_t v) {
  if (v < 0) return -1;
  // The smallest even shift 2j that brings v below 256; the table holds 16 * sqrt.
  int32_t j = 0;
  while ((v >> (2 * j)) >= 256) ++j;
  const int32_t t = static_cast<int32_t>(kRoots[v >> (2 * j)]);
  return j <= 4 ? t >> (4 - j) : t << (j - 4);
}

uint32_t FaceContrastFactor(int64_t v) {
  if (v < 1) return 0;
  const uint32_t root = v <= 0x7fffffff
                            ? static_cast<uint32_t>(FaceIsqrt32(static_cast<int32_t>(v)))
                            : FaceIsqrt64(static_cast<uint64_t>(v));
  return root == 0 ? 0 : 0x10000000u / root;
}

}  // namespace nimbrel::face
