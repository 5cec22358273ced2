// One value for every point of a grid and every disparity.
#pragma once

#include <cassert>
#include <cstdint>
#include <span>

#include "base/buffer.h"
#include "base/numeric.h"
#include "base/shapes.h"

namespace nimbrel::stereo {

// The values of a point lie together. They are padded to whole vectors of kLanes, so that loops
// over disparities need no tail; what the padding holds means nothing.
template <typename T>
class Volume {
 public:
  static constexpr int kLanes = 8;

  Volume() = default;
  Volume(Size grid, int depth) { Resize(grid, depth); }

  // A change of shape clears the values.
  void Resize(Size grid, int depth) {
    if (grid == grid_ && depth == depth_) return;
    values_.Resize(grid.area() * RoundUpTo(depth, kLanes));
    grid_ = grid;
    depth_ = depth;
    stride_ = RoundUpTo(depth, kLanes);
    Clear();
  }
  void Clear() { values_.Fill(0); }

  Size grid() const { return grid_; }
  int width() const { return grid_.width; }
  int height() const { return grid_.height; }
  int depth() const { return depth_; }    // The number of disparities.
  int stride() const { return stride_; }  // The same with padding.

  std::span<T> at(int x, int y) { return {&values_[IndexOf(x, y)], static_cast<size_t>(depth_)}; }
  std::span<const T> at(int x, int y) const {
    return {&values_[IndexOf(x, y)], static_cast<size_t>(depth_)};
  }

  // With the padding.
  std::span<T> row(int y) { return {&values_[IndexOf(0, y)], rowLength()}; }
  std::span<const T> row(int y) const { return {&values_[IndexOf(0, y)], rowLength()}; }

 private:
  size_t rowLength() const { return static_cast<size_t>(grid_.width) * stride_; }
  size_t IndexOf(int x, int y) const {
    assert(Rect::Of(grid_).Contains(Point{x, y}));
    return (static_cast<size_t>(y) * grid_.width + x) * stride_;
  }

  Buffer<T> values_;
  Size grid_;
  int depth_ = 0;
  int stride_ = 0;
};

// How badly a point matches at a disparity.
using Cost = int16_t;
using CostVolume = Volume<Cost>;

}  // namespace nimbrel::stereo
