/*
 * Paints the region around a seed run by run, a run being a stretch of old-valued pixels in one
 * row. Filler paints and queues the seed's run, then takes runs from the queue and searches the
 * rows on both sides of them, painting and queuing what it finds. Painting comes before queuing,
 * so no run is found twice and the loop ends when the queue is empty. The queue lives in the
 * caller's ring, whose size carries over to the next fill while its old contents are ignored.
 */
#include "image/kernels/flood_fill.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>

#include "base/bytes.h"

namespace nimbrel::image {
namespace {

// A first-in, first-out queue in the caller's ring, which doubles when it is full.
class SegmentQueue {
 public:
  explicit SegmentQueue(FloodFillRing& ring) : ring_(ring) {}

  bool empty() const { return count_ == 0; }

  void Push(const FloodFillSegment& segment) {
    // A ring of size 0 counts as full too, so the first push allocates.
    if (count_ == ring_.size()) Grow();
    ring_[Wrapped(first_ + count_++)] = segment;
  }

  // The queue must not be empty, or count_ would wrap around.
  FloodFillSegment Pop() {
    --count_;
    return ring_[std::exchange(first_, Wrapped(first_ + 1))];
  }

 private:
  // One subtraction is enough, because first_ is below the size and what is added to it never
  // exceeds the size.
  size_t Wrapped(size_t index) const { return index < ring_.size() ? index : index - ring_.size(); }

  void Grow() {
    constexpr size_t kSmallest = 256;
    FloodFillRing larger(std::max(2 * count_, kSmallest));
    // Puts the oldest segment at 0 to match the reset of first_: a full ring c d a b with first_
    // at 2 becomes a b c d, with all the new room behind d.
    std::rotate_copy(ring_.begin(), ring_.begin() + first_, ring_.end(), larger.begin());
    ring_ = std::move(larger);
    first_ = 0;
  }

  FloodFillRing& ring_;
  size_t first_ = 0;
  size_t count_ = 0;
};

// Runs are measured a word at a time.
constexpr int kWordBytes = sizeof(uint64_t);

// The product repeats `value` in all eight bytes, so a byte of the result is 0 exactly where the
// row matches. The callers count on the pixel at x being the lowest byte, as in a little-endian
// load.
uint64_t Mismatches(ConstBytes row, int x, uint8_t value) {
  return LoadAt<uint64_t>(row, x) ^ (value * uint64_t{0x0101010101010101});
}

// One past the last column of the run of `value` through x.
int RunEnd(ConstBytes row, int x, uint8_t value) {
  for (; x + kWordBytes <= std::ssize(row); x += kWordBytes) {
    // The lowest set bit lies in the first byte that differs: with x = 10 and a mismatch at 13
    // there are 24 to 31 trailing zeros, and 10 + 3 = 13.
    if (const uint64_t bits = Mismatches(row, x, value)) return x + std::countr_zero(bits) / 8;
  }
  while (x < std::ssize(row) && row[x] == value) ++x;
  return x;
}

// The first column of the run that ends just before x or at x. Pixel x itself is taken to match
// and is not tested.
int RunStart(ConstBytes row, int x, uint8_t value) {
  for (; x >= kWordBytes; x -= kWordBytes) {
    const uint64_t bits = Mismatches(row, x - kWordBytes, value);
    // The word covers the eight pixels before x with the nearest on top, so leading zero bytes
    // count the matches next to x.
    if (bits != 0) return x - std::countl_zero(bits) / 8;
  }
  while (x > 0 && row[x - 1] == value) --x;
  return x;
}

class Filler {
 public:
  Filler(View8 plane, std::span<const ConstView8> auxMaps, uint8_t oldValue, uint8_t newValue,
         FloodFillRing& ring)
      : plane_(plane), auxMaps_(auxMaps), oldValue_(oldValue), newValue_(newValue), queue_(ring) {}

  FloodFillRegion Run(Point seed, Connectivity connectivity) {
    const int diagonal = connectivity == Connectivity::kEight ? 1 : 0;
    region_.bounds = Rect::At(seed, {1, 1});
    const auto [left, right] = PaintRun(seed);
    // The seed's run has no parent. The empty range from right + 1 to right stands in for one, so
    // that the two searches towards `dir` together cover the whole width of the run.
    queue_.Push({seed.y, left, right, right + 1, right, 1});
    while (!queue_.empty()) {
      const FloodFillSegment run = queue_.Pop();
      // The row away from the parent is searched in full. In the parent's row only the columns
      // outside the parent are left to search: a run from 5 to 30 found from one at 10 to 20 looks
      // at 5 to 9 and 21 to 30, and one column further each way with diagonals.
      Search(run, -run.dir, run.left - diagonal, run.right + diagonal);
      Search(run, run.dir, run.left - diagonal, run.prevLeft - 1);
      Search(run, run.dir, run.prevRight + 1, run.right + diagonal);
    }
    return region_;
  }

 private:
  // Returns the first and the last column of the run through `pixel`.
  std::pair<int, int> PaintRun(Point pixel) {
    const std::span<uint8_t> row = plane_.row(pixel.y);
    const int start = RunStart(row, pixel.x, oldValue_);
    const int end = RunEnd(row, pixel.x, oldValue_);
    std::fill(row.begin() + start, row.begin() + end, newValue_);

    region_.area += end - start;
    Rect& box = region_.bounds;
    box = {std::min(box.left, start), std::min(box.top, pixel.y), std::max(box.right, end),
           std::max(box.bottom, pixel.y + 1)};
    for (size_t i = 0; i < auxMaps_.size(); ++i) {
      const uint8_t* const aux = auxMaps_[i].rowData(pixel.y);
      // Counting zeros and subtracting them gives the pixels of the run that are not 0 in this
      // map.
      region_.counts[i] += end - start - std::count(aux + start, aux + end, 0);
    }
    return {start, end - 1};
  }

  // Paints and queues the runs that touch the columns from `first` to `last` of a row next to
  // `parent`.
  void Search(const FloodFillSegment& parent, int dir, int first, int last) {
    const int y = parent.y + dir;
    if (y < 0 || y >= plane_.height) return;
    const uint8_t* const row = plane_.rowData(y);
    last = std::min(last, plane_.width - 1);
    for (int x = std::max(first, 0); x <= last;) {
      const auto* found =
          static_cast<const uint8_t*>(std::memchr(row + x, oldValue_, last + 1 - x));
      if (found == nullptr) return;
      const auto [left, right] = PaintRun({static_cast<int>(found - row), y});
      queue_.Push({y, left, right, parent.left, parent.right, -dir});
      // Column right + 1 ended the run, so it cannot hold the old value and is skipped.
      x = right + 2;
    }
  }

  View8 plane_;
  std::span<const ConstView8> auxMaps_;
  uint8_t oldValue_;
  uint8_t newValue_;
  SegmentQueue queue_;
  FloodFillRegion region_;
};

FloodFillRegion FloodFill(View8 plane, std::span<const ConstView8> auxMaps, Point seed,
                          uint8_t newValue, Connectivity connectivity, FloodFillRing& ring) {
  // The seed is checked first because at() may only be asked about a pixel inside the plane. Equal
  // values must be refused, since painting would then leave the run to be found again without end.
  if (!Rect::Of(plane.size()).Contains(seed) || plane.at(seed.x, seed.y) == newValue) {
    return {Status::kInvalidArgument, 0, {}, {}};
  }
  return Filler(plane, auxMaps, plane.at(seed.x, seed.y), newValue, ring).Run(seed, connectivity);
}

}  // namespace

FloodFillRegion FloodFill_Scanline(View8 plane, Point seed, uint8_t newValue,
                                   Connectivity connectivity, FloodFillRing& ring) {
  return FloodFill(plane, {}, seed, newValue, connectivity, ring);
}

FloodFillRegion FloodFill_CountOne(View8 plane, ConstView8 aux, Point seed, uint8_t newValue,
                                   Connectivity connectivity, FloodFillRing& ring) {
  // The temporary array lives until the call returns, and the returned region does not refer to
  // it.
  return FloodFill(plane, std::array{aux}, seed, newValue, connectivity, ring);
}

FloodFillRegion FloodFill_CountTwo(View8 plane, ConstView8 aux1, ConstView8 aux2, Point seed,
                                   uint8_t newValue, Connectivity connectivity,
                                   FloodFillRing& ring) {
  return FloodFill(plane, std::array{aux1, aux2}, seed, newValue, connectivity, ring);
}

}  // namespace nimbrel::image
