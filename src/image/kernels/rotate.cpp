/*
 * A quarter turn is a transposition with the row order of one plane reversed. The reversal is only
 * a view with a negative pitch, so each turn takes a single pass over the pixels. Transpose goes
 * through the source square by square; full squares of one- or two-byte pixels are transposed in
 * vector registers, while three-byte pixels and the remainders at the edges are moved one at a
 * time.
 */
#include "image/kernels/rotate.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "base/simd.h"

namespace nimbrel::image {
namespace {

// The side of the squares that are transposed at once: for one and two bytes, a vector's pixels.
template <typename T>
constexpr int kBlock = sizeof(T) == 2 ? 8 : 16;

template <typename T>
void TransposePixelwise(ConstView<T> src, PlaneView<T> dst) {
  for (int y = 0; y < dst.height; ++y) {
    T* const out = dst.rowData(y);
    for (int x = 0; x < dst.width; ++x) out[x] = src.rowData(x)[y];
  }
}

// Zipping the upper half of the rows with the lower half, once for each bit of the side.
template <typename Vector>
void TransposeVectors(ConstView8 src, View8 dst) {
  using Lane = typename Vector::lane_type;
  constexpr int kSide = Vector::nlanes;
  std::array<Vector, kSide> rows;
  for (int y = 0; y < kSide; ++y) {
    const cv::v_uint8x16 bytes = cv::v_load(src.rowData(y));
    if constexpr (sizeof(Lane) == 1) {
      rows[y] = bytes;
    } else {
      rows[y] = cv::v_reinterpret_as_u16(bytes);
    }
  }
  // Each round rotates a pixel's address, the bits of its row followed by those of its column,
  // left by one bit. After as many rounds as the side has bits, row and column have changed
  // places. With a side of 8, row 1 column 0 goes from 001 000 over 010 000 and 100 000 to 000
  // 001, which is row 0 column 1.
  for (int bit = 1; bit < kSide; bit *= 2) {
    // A second array is needed, as the first zip would already overwrite row 1 before it is read.
    std::array<Vector, kSide> zipped;
    for (int y = 0; y < kSide / 2; ++y) {
      cv::v_zip(rows[y], rows[y + kSide / 2], zipped[2 * y], zipped[2 * y + 1]);
    }
    rows = zipped;
  }
  for (int y = 0; y < kSide; ++y) cv::v_store(dst.rowData(y), cv::v_reinterpret_as_u8(rows[y]));
}

template <typename T>
void TransposeBlock(ConstView<T> src, PlaneView<T> dst) {
  if constexpr (sizeof(T) <= 2) {
    using Vector = std::conditional_t<sizeof(T) == 1, cv::v_uint8x16, cv::v_uint16x8>;
    // Loads and stores take 16 bytes in each row, so a square cut short by the edge must not come
    // here.
    if (src.size() == Size{kBlock<T>, kBlock<T>}) {
      return TransposeVectors<Vector>(src.template As<uint8_t>(), dst.template As<uint8_t>());
    }
  }
  TransposePixelwise(src, dst);
}

}  // namespace

template <typename T>
void Transpose(ConstView<std::type_identity_t<T>> src, PlaneView<T> dst) {
  assert(dst.size() == src.size().transposed());
  for (int top = 0; top < src.height; top += kBlock<T>) {
    const int bottom = std::min(top + kBlock<T>, src.height);
    for (int left = 0; left < src.width; left += kBlock<T>) {
      const int right = std::min(left + kBlock<T>, src.width);
      // The corners swap their coordinates too: the square at column 16 of row 0 lands at column 0
      // of row 16.
      TransposeBlock(src.Crop({left, top, right, bottom}), dst.Crop({top, left, bottom, right}));
    }
  }
}

template <typename T>
Status Rotate_Pixels(ConstView<std::type_identity_t<T>> src, PlaneView<T> dst, int degree) {
  if (degree != 90 && degree != 180 && degree != 270) return Status::kUnsupported;
  // UpsideDown starts from the last row, which an empty plane may not have.
  if (src.empty()) return Status::kOk;
  assert(dst.size() == TurnedSize(src.size(), degree));
  // Pixel (x, y) moves to (x, height - 1 - y) and from there to (height - 1 - y, x), so row 0 ends
  // up on the right.
  if (degree == 90) Transpose(UpsideDown(src), dst);
  if (degree == 180) Mirror(UpsideDown(src), dst);
  // Here the destination is flipped instead: (x, y) lands at (y, width - 1 - x).
  if (degree == 270) Transpose(src, UpsideDown(dst));
  return Status::kOk;
}

// The template bodies are in this source file, so other files can link only to the pixel types
// listed here.
template void Transpose(ConstView8, View8);
template void Transpose(ConstView<Pair8>, PlaneView<Pair8>);
template void Transpose(ConstView<Triple8>, PlaneView<Triple8>);
template Status Rotate_Pixels(ConstView8, View8, int);
template Status Rotate_Pixels(ConstView<Pair8>, PlaneView<Pair8>, int);
template Status Rotate_Pixels(ConstView<Triple8>, PlaneView<Triple8>, int);

}  // namespace nimbrel::image
