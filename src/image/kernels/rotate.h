// Clockwise quarter turns: at 90 degrees the top row becomes the rightmost column.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "base/plane.h"
#include "base/status.h"

namespace nimbrel::image {

constexpr Size TurnedSize(Size size, int degree) {
  return degree == 90 || degree == 270 ? size.transposed() : size;
}

// The same pixels with the rows in reverse order. The plane is not empty.
template <typename T>
PlaneView<T> UpsideDown(PlaneView<T> plane) {
  return {plane.rowData(plane.height - 1), plane.width, plane.height, -plane.pitch};
}

// Left to right, into another plane of the same size.
template <typename T>
void Mirror(ConstView<T> src, PlaneView<T> dst) {
  for (int y = 0; y < src.height; ++y) std::ranges::reverse_copy(src.row(y), dst.rowData(y));
}

// Turns `src` into another plane of the turned size. kUnsupported, with `dst` left alone, for a
// degree other than 90, 180 or 270. T is uint8_t, Pair8 or Triple8.
template <typename T>
Status Rotate_Pixels(ConstView<std::type_identity_t<T>> src, PlaneView<T> dst, int degree);

// Pixel (x, y) goes to (y, x) of another plane.
template <typename T>
void Transpose(ConstView<std::type_identity_t<T>> src, PlaneView<T> dst);

inline Status Rotate_Pixels8(ConstView8 src, View8 dst, int degree) {
  return Rotate_Pixels(src, dst, degree);
}
inline Status Rotate_Pixels16(ConstView<Pair8> src, PlaneView<Pair8> dst, int degree) {
  return Rotate_Pixels(src, dst, degree);
}
inline Status Rotate_Pixels24(ConstView<Triple8> src, PlaneView<Triple8> dst, int degree) {
  return Rotate_Pixels(src, dst, degree);
}

// For callers that have checked the degree: any other does nothing.
inline void Rotate_Plane8(ConstView8 src, View8 dst, int degree) {
  static_cast<void>(Rotate_Pixels(src, dst, degree));
}
inline void Rotate_Plane16(ConstView<Pair8> src, PlaneView<Pair8> dst, int degree) {
  static_cast<void>(Rotate_Pixels(src, dst, degree));
}

}  // namespace nimbrel::image
