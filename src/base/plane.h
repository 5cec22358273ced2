// Two-dimensional arrays of pixels: a Plane owns its memory, a PlaneView does not.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "base/buffer.h"
#include "base/shapes.h"

namespace nimbrel {

// Pixels of interleaved channels.
using Pair8 = std::array<uint8_t, 2>;
using Triple8 = std::array<uint8_t, 3>;

template <typename From, typename To>
using WithConstOf = std::conditional_t<std::is_const_v<From>, const To, To>;

// Passed by value. Like a pointer, a constant view still writes: read-only is PlaneView<const T>.
template <typename T>
struct PlaneView {
  T* data = nullptr;
  int width = 0;
  int height = 0;
  ptrdiff_t pitch = 0;  // Bytes from the start of one row to the start of the next.

  static PlaneView Packed(T* data, Size size) {
    return {data, size.width, size.height, static_cast<ptrdiff_t>(size.width * sizeof(T))};
  }

  Size size() const { return {width, height}; }
  bool empty() const { return size().empty(); }

  T* rowData(int y) const {
    assert(y >= 0 && y < height);
    return reinterpret_cast<T*>(reinterpret_cast<WithConstOf<T, uint8_t>*>(data) + y * pitch);
  }
  std::span<T> row(int y) const { return {rowData(y), static_cast<size_t>(width)}; }
  T& at(int x, int y) const { return row(y)[x]; }

  // Outside the plane, the nearest row or pixel inside.
  std::span<T> nearestRow(int y) const { return row(std::clamp(y, 0, height - 1)); }
  T& nearest(int x, int y) const { return nearestRow(y)[std::clamp(x, 0, width - 1)]; }

  // The part inside `rect`, which must lie within the plane.
  PlaneView Crop(Rect rect) const {
    if (rect.empty()) return {};
    assert(Rect::Of(size()).Contains(rect));
    return {rowData(rect.top) + rect.left, rect.width(), rect.height(), pitch};
  }
  PlaneView CropRows(int top, int bottom) const { return Crop({0, top, width, bottom}); }

  // The same rows read as another element type: pairs as twice as many bytes, or the reverse.
  template <typename U>
  PlaneView<WithConstOf<T, U>> As() const {
    return {reinterpret_cast<WithConstOf<T, U>*>(data),
            static_cast<int>(width * sizeof(T) / sizeof(U)), height, pitch};
  }

  operator PlaneView<const T>() const { return {data, width, height, pitch}; }
};

template <typename T>
using ConstView = PlaneView<const T>;
using View8 = PlaneView<uint8_t>;
using ConstView8 = ConstView<uint8_t>;

template <typename T>
void Fill(PlaneView<T> plane, std::type_identity_t<T> value) {
  for (int y = 0; y < plane.height; ++y) std::ranges::fill(plane.row(y), value);
}

// `dst` is at least as large as `src`. Copying a plane onto itself does nothing.
template <typename T>
void Copy(ConstView<std::type_identity_t<T>> src, PlaneView<T> dst) {
  assert(dst.width >= src.width && dst.height >= src.height);
  if (src.data == dst.data) return;
  for (int y = 0; y < src.height; ++y) std::ranges::copy(src.row(y), dst.rowData(y));
}

// The sum of all of a byte plane's samples.
inline int64_t SumOf(ConstView8 plane) {
  int64_t sum = 0;
  for (int y = 0; y < plane.height; ++y) {
    for (const uint8_t value : plane.row(y)) sum += value;
  }
  return sum;
}

// Rows follow each other without padding. Converts to a view wherever one is expected.
template <typename T>
class Plane {
 public:
  Plane() = default;

  // The pixels are not cleared.
  explicit Plane(Size size, MemoryContext context = kDefaultHeap)
      : pixels_(Buffer<T>::In(context)) {
    Resize(size);
  }

  static Plane Filled(Size size, T value) {
    Plane plane(size);
    plane.Fill(value);
    return plane;
  }

  // A source without pixels, such as one of 33 x 0, gives an empty plane.
  static Plane CopyOf(ConstView<T> source) {
    Plane plane(source.size());
    if (!plane.empty()) Copy(source, plane.view());
    return plane;
  }

  Plane(Plane&& other) noexcept
      : pixels_(std::move(other.pixels_)), size_(std::exchange(other.size_, {})) {}
  Plane& operator=(Plane&& other) noexcept {
    pixels_ = std::move(other.pixels_);
    size_ = std::exchange(other.size_, {});
    return *this;
  }

  // Keeps the memory when it is large enough, so a plane can serve frame after frame.
  void Resize(Size size) {
    if (size.empty()) size = {};
    pixels_.Resize(size.area());
    size_ = size;
  }

  void Fill(T value) { pixels_.Fill(value); }

  Size size() const { return size_; }
  int width() const { return size_.width; }
  int height() const { return size_.height; }
  bool empty() const { return size_.empty(); }

  PlaneView<T> view() { return PlaneView<T>::Packed(pixels_.data(), size_); }
  ConstView<T> view() const { return ConstView<T>::Packed(pixels_.data(), size_); }
  operator PlaneView<T>() { return view(); }
  operator ConstView<T>() const { return view(); }

  std::span<T> pixels() { return {pixels_.data(), pixels_.size()}; }
  std::span<const T> pixels() const { return {pixels_.data(), pixels_.size()}; }
  std::span<T> row(int y) { return view().row(y); }
  std::span<const T> row(int y) const { return view().row(y); }
  T& at(int x, int y) { return view().at(x, y); }
  const T& at(int x, int y) const { return view().at(x, y); }

 private:
  Buffer<T> pixels_;
  Size size_;
};

using Plane8 = Plane<uint8_t>;

}  // namespace nimbrel
