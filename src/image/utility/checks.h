// The argument checks that the utility kernels share. A refusal always leaves the outputs
// untouched.
#pragma once

#include <optional>

#include "base/plane.h"
#include "image/image_record.h"

namespace nimbrel::image {

template <typename... T>
bool AnyNull(PlaneView<T>... planes) {
  return (... || (planes.data == nullptr));
}

// Whether every plane has at least the given size.
template <typename... T>
bool AllHold(Size size, PlaneView<T>... planes) {
  return (... && (planes.width >= size.width && planes.height >= size.height));
}

// The rectangle to work on: the whole picture if none is given, and nothing if it reaches outside.
inline std::optional<Rect> AreaWithin(Size size, std::optional<Rect> rect) {
  if (!rect) return Rect::Of(size);
  if (rect->empty()) return Rect{};
  return Rect::Of(size).Contains(*rect) ? rect : std::nullopt;
}

inline bool IsEven(Size size) { return size.width % 2 == 0 && size.height % 2 == 0; }

}  // namespace nimbrel::image
