// Positions and extents in pixels.
#pragma once

#include <algorithm>
#include <cstdint>

namespace nimbrel {

struct Point {
  int x = 0;
  int y = 0;

  friend bool operator==(Point, Point) = default;
};

struct Size {
  int width = 0;
  int height = 0;

  // A negative side counts as empty too.
  constexpr bool empty() const { return width < 1 || height < 1; }
  // Widened before multiplying: 65536 x 65536 gives 4294967296, which int cannot hold. Two
  // negative sides give a positive area, so test empty() first.
  constexpr int64_t area() const { return int64_t{width} * height; }
  constexpr int longerSide() const { return std::max(width, height); }
  constexpr Size transposed() const { return {height, width}; }

  friend bool operator==(Size, Size) = default;
  friend constexpr Size operator*(Size size, int n) { return {size.width * n, size.height * n}; }
  // Each side truncates toward zero: 5 x 3 over 2 gives 2 x 1, and 1 x 1 becomes empty.
  friend constexpr Size operator/(Size size, int n) { return {size.width / n, size.height / n}; }
};

// `right` and `bottom` lie one past the last column and row.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  static constexpr Rect Of(Size size) { return {0, 0, size.width, size.height}; }
  static constexpr Rect At(Point corner, Size size) {
    return {corner.x, corner.y, corner.x + size.width, corner.y + size.height};
  }

  constexpr int width() const { return right - left; }
  constexpr int height() const { return bottom - top; }
  constexpr Size size() const { return {width(), height()}; }
  constexpr bool empty() const { return right <= left || bottom <= top; }

  constexpr bool Contains(Point p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  // Compares edges only, so an empty r passes when its edges are in range, even on the right or
  // bottom edge.
  constexpr bool Contains(Rect r) const {
    return r.left >= left && r.right <= right && r.top >= top && r.bottom <= bottom;
  }

  // Every edge moved into a picture of the given size. The result may be empty.
  constexpr Rect ClippedTo(Size size) const {
    // Needs sides of at least 0, since std::clamp requires ordered limits. In a 100 x 50 picture,
    // {-10, 20, 120, 60} becomes {0, 20, 100, 50}.
    return {std::clamp(left, 0, size.width), std::clamp(top, 0, size.height),
            std::clamp(right, 0, size.width), std::clamp(bottom, 0, size.height)};
  }

  friend bool operator==(Rect, Rect) = default;
};

}  // namespace nimbrel
