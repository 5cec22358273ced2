// The faces of one picture, as they travel between the detector, the depth stages and the
// renderers.
#pragma once

#include <array>
#include <cstdint>

#include "base/shapes.h"

namespace nimbrel {

struct Face {
  // Still pictures: a FaceOrientation, though stored blocks may hold any value. Video: degrees.
  int32_t code = 0;
  Rect box;

  friend bool operator==(const Face&, const Face&) = default;
};

// Named for where the crown of the head points.
enum FaceOrientation : int32_t { kCrownUp = 1, kCrownLeft = 2, kCrownRight = 3, kCrownDown = 4 };

class FaceList {
 public:
  static constexpr int kCapacity = 16;

  // Faces beyond the capacity are dropped.
  void Add(const Face& face) {
    if (count_ < kCapacity) faces_[count_++] = face;
  }
  void Clear() { count_ = 0; }

  int size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Face* begin() { return faces_.data(); }
  const Face* begin() const { return faces_.data(); }
  Face* end() { return begin() + count_; }
  const Face* end() const { return begin() + count_; }
  Face& operator[](int i) { return faces_[i]; }
  const Face& operator[](int i) const { return faces_[i]; }

 private:
  std::array<Face, kCapacity> faces_;
  int count_ = 0;
};

}  // namespace nimbrel
