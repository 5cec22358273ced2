// Reads a model table word by word, without assuming its alignment, and never past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/buffer.h"

namespace nimbrel::face {

class TableReader {
 public:
  explicit TableReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // False, with `value` unchanged, when fewer bytes are left.
  template <typename T>
  bool Get(T& value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool Skip(size_t bytes) {
    if (bytes_.size() - at_ < bytes) return false;
    at_ += bytes;
    return true;
  }
  const uint8_t* here() const { return bytes_.data() + at_; }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// The 16 bytes that open a table of either family.
struct TableHead {
  uint32_t id = 0;  // A child's is its parent's; nothing reads it.
  uint32_t stageCount = 0;
  uint32_t width = 0;  // Of the window.
  uint32_t height = 0;
};

// False for a window side outside 3 to `largestWindow`, more than 1024 stages, a scale count
// outside 1 to 16, or a stage count other than `parentStages` when that is not negative.
inline bool ReadHead(TableReader& in, uint32_t largestWindow, int32_t scaleCount,
                     int32_t parentStages, TableHead& head) {
  if (!in.Get(head.id) || !in.Get(head.stageCount) || !in.Get(head.width) || !in.Get(head.height)) {
    return false;
  }
  const auto fits = [largestWindow](uint32_t side) { return side >= 3 && side <= largestWindow; };
  return fits(head.width) && fits(head.height) && head.stageCount <= 1024 && scaleCount >= 1 &&
         scaleCount <= 16 &&
         (parentStages < 0 || static_cast<uint32_t>(parentStages) == head.stageCount);
}

// Gives a cascade of either family its stage count, window and the areas of its inner windows:
// entry S - 1 - k belongs to the window scale 1.2^k, formed by repeated multiplication.
template <typename Cascade>
void StartCascade(Cascade& cascade, MemoryContext context, const TableHead& head,
                  int32_t scaleCount) {
  cascade.stageCount = static_cast<int32_t>(head.stageCount);
  cascade.scaleCount = scaleCount;
  cascade.windowWidth = head.width;
  cascade.windowHeight = head.height;
  const auto scales = static_cast<size_t>(scaleCount);
  cascade.areas = Buffer<uint32_t>::In(context);
  cascade.areas.Resize(scales);
  double s = 1.0;
  for (size_t k = 0; k < scales; ++k, s *= 1.2) {
    cascade.areas[scales - 1 - k] = static_cast<uint32_t>((head.width - 2) * s + 0.5) *
                                    static_cast<uint32_t>((head.height - 2) * s + 0.5);
  }
}

}  // namespace nimbrel::face
