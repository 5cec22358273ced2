/*
 * Fills the zero pixels of a disparity map from known disparities nearby, in two independent ways.
 * Disparity_HoleFill lists the blocks that contain a hole, loads each with its surroundings into a
 * task's own Patch, and estimates every hole from a disc of neighbours split by colour likeness.
 * The estimates read a copy made before the first write, so the order of blocks and tasks does not
 * matter. Disparity_FillRowGaps needs no colours and carries known values along each row.
 */
#include "disparity/refine/hole_fill.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::disparity {
namespace {

constexpr int kLanes = cv::v_uint8x16::nlanes;

// The map is searched for holes block by block, and only blocks that have one are looked at
// further.
constexpr Size kBlock{64, 32};
constexpr int kTasks = 8;

// Outside this range of its brightest channel, a colour says little about what a pixel belongs to.
constexpr int kDarkest = 64;
constexpr int kBrightest = 224;
constexpr uint32_t kFewestSimilar = 3;

// Up to 16 neighbours in a row.
struct DiscSegment {
  int offset;                        // Of the first, from the hole.
  std::array<uint8_t, kLanes> mask;  // 255 for those inside the disc.
};

// Offsets are relative to a centre pixel in a plane of this pitch. With a reach of 15, the middle
// row spans -15 to 15 and becomes two segments: one at -15 with all 16 bytes set, and one at 1
// with min(15 + 1 - 1, 16) = 15 set. The hole itself is included, but its disparity of 0 keeps it
// out of the tallies.
std::vector<DiscSegment> DiscOf(Size reach, int pitch) {
  std::vector<DiscSegment> disc;
  const int rows = std::min(reach.width, reach.height);
  for (int dy = -rows; dy <= rows; ++dy) {
    int half = reach.width;
    while (Square(half) + Square(dy) > Square(reach.width)) --half;
    for (int dx = -half; dx <= half; dx += kLanes) {
      DiscSegment& segment = disc.emplace_back(DiscSegment{dy * pitch + dx, {}});
      std::fill_n(segment.mask.begin(), std::min(half + 1 - dx, kLanes), 255);
    }
  }
  return disc;
}

struct Tally {
  uint32_t sum = 0;
  uint32_t count = 0;
};

// A Tally in narrow lanes, which hold what kCapacity segments add to them.
class LaneTally {
 public:
  // A 16-bit lane gains at most 2 * 255 = 510 per segment, so 128 segments reach 65280 and fit,
  // while 129 could overflow. The byte counters reach 128 at most.
  static constexpr size_t kCapacity = 128;

  void Add(cv::v_uint8x16 disparities, cv::v_uint8x16 chosen) {
    const cv::v_uint16x8 pairs = cv::v_reinterpret_as_u16(disparities & chosen);
    sums_ += (pairs & cv::v_setall_u16(0xFF)) + (pairs >> 8);
    // A chosen lane holds 255, which is -1 in a byte, so subtracting it adds 1.
    counts_ = cv::v_sub_wrap(counts_, chosen);
  }

  void AddTo(Tally& tally) const {
    tally.sum += cv::v_reduce_sum(sums_);
    tally.count += cv::v_reduce_sum(counts_);
  }

 private:
  cv::v_uint16x8 sums_ = cv::v_setzero_u16();
  cv::v_uint8x16 counts_ = cv::v_setzero_u8();
};

uint8_t ChooseDisparity(int brightest, Tally similar, Tally different) {
  if (brightest < kDarkest || brightest > kBrightest) {
    // The extra 1 avoids a division by zero and pulls small groups down: one neighbour of 80
    // yields 40, nine of them yield 72.
    return std::max(similar.sum / (similar.count + 1), different.sum / (different.count + 1));
  }
  // One or two similar neighbours are ignored; if there are no different ones either, the hole
  // stays 0.
  if (similar.count >= kFewestSimilar) return similar.sum / similar.count;
  return different.count > 0 ? different.sum / different.count : 0;
}

// A block and its surroundings, mirrored at the picture's border, with one plane for each channel.
class Patch {
 public:
  Patch(Size reach, uint8_t colourThreshold)
      : reach_(reach),
        size_{kBlock.width + 2 * reach.width + kLanes, kBlock.height + 2 * reach.height},
        threshold_(colourThreshold),
        disc_(DiscOf(reach, size_.width)),
        samples_(4 * size_.area(), 0) {}

  // Both planes are read at indices derived from the guide's size, so they must be equally large.
  // After a block that is clipped at the border, older samples remain beyond its surroundings, but
  // no disc around a hole of the block counts them.
  void Load(ConstView<Triple8> guide, ConstView8 disparity, Rect block) {
    const int left = block.left - reach_.width;
    const int right = block.right + reach_.width;
    const int first = std::max(left, 0);
    const int end = std::min(right, guide.width);
    for (int y = 0; y < block.height() + 2 * reach_.height; ++y) {
      const int row = MirrorIndex(block.top - reach_.height + y, guide.height);
      const auto copy = [&](int x, int count) {
        const int from = MirrorIndex(x, guide.width);
        const int to = y * size_.width + x - left;
        std::copy_n(&disparity.at(from, row), count, Disparities() + to);
        Split(guide.at(from, row).data(), count, Channel(0) + to, Channel(1) + to, Channel(2) + to);
      };
      for (int x = left; x < first; ++x) copy(x, 1);
      // Inside the picture mirroring changes nothing, so this run is copied in one piece; mirrored
      // columns run backwards and go one by one.
      copy(first, end - first);
      for (int x = end; x < right; ++x) copy(x, 1);
    }
  }

  // For a hole at this position in the block.
  uint8_t Estimate(Point hole) {
    const int centre = (hole.y + reach_.height) * size_.width + hole.x + reach_.width;
    const std::array<const uint8_t*, 3> channels{Channel(0) + centre, Channel(1) + centre,
                                                 Channel(2) + centre};
    const uint8_t* const disparities = Disparities() + centre;
    const auto distance = [&](int c, int offset) {
      return cv::v_absdiff(cv::v_load(channels[c] + offset), cv::v_setall_u8(*channels[c]));
    };

    Tally similar;
    Tally different;
    for (std::span<const DiscSegment> rest = disc_; !rest.empty();) {
      const auto batch = rest.first(std::min(rest.size(), LaneTally::kCapacity));
      LaneTally similarLanes;
      LaneTally differentLanes;
      for (const auto& [offset, mask] : batch) {
        const cv::v_uint8x16 values = cv::v_load(disparities + offset);
        const cv::v_uint8x16 known = cv::v_load(mask.data()) & (values != cv::v_setzero_u8());
        const cv::v_uint8x16 farthest =
            cv::v_max(cv::v_max(distance(0, offset), distance(1, offset)), distance(2, offset));
        // One channel is enough to make a neighbour unlike: at a threshold of 16, differences of
        // 3, 15 and 9 are similar, but 3, 16 and 9 are not. As `unlike` is a subset of `known`,
        // the exclusive or below leaves the similar ones.
        const cv::v_uint8x16 unlike = known & (farthest >= cv::v_setall_u8(threshold_));
        similarLanes.Add(values, known ^ unlike);
        differentLanes.Add(values, unlike);
      }
      similarLanes.AddTo(similar);
      differentLanes.AddTo(different);
      rest = rest.subspan(batch.size());
    }
    return ChooseDisparity(std::max({*channels[0], *channels[1], *channels[2]}), similar,
                           different);
  }

 private:
  static void Split(const uint8_t* triples, int count, uint8_t* __restrict first,
                    uint8_t* __restrict second, uint8_t* __restrict third) {
    for (int i = 0; i < count; ++i) {
      first[i] = triples[3 * i];
      second[i] = triples[3 * i + 1];
      third[i] = triples[3 * i + 2];
    }
  }

  uint8_t* Channel(int c) { return samples_.data() + c * size_.area(); }
  uint8_t* Disparities() { return Channel(3); }

  Size reach_;
  // Must stay declared before disc_ and samples_, whose initialisers read it.
  Size size_;  // A segment may read a vector past the last neighbour.
  uint8_t threshold_;
  std::vector<DiscSegment> disc_;
  Buffer<uint8_t> samples_;
};

bool HasHole(std::span<const uint8_t> row) {
  return std::memchr(row.data(), 0, row.size()) != nullptr;
}

std::vector<Rect> BlocksWithHoles(ConstView8 disparity) {
  std::vector<Rect> blocks;
  for (int top = 0; top < disparity.height; top += kBlock.height) {
    for (int left = 0; left < disparity.width; left += kBlock.width) {
      const Rect block = Rect::At({left, top}, kBlock).ClippedTo(disparity.size());
      const ConstView8 pixels = disparity.Crop(block);
      int y = 0;
      while (y < pixels.height && !HasHole(pixels.row(y))) ++y;
      if (y < pixels.height) blocks.push_back(block);
    }
  }
  return blocks;
}

}  // namespace

void Disparity_HoleFill(ParallelEngine* pool, ConstView<Triple8> guide, View8 disparity,
                        Size window, uint8_t colourThreshold) {
  const std::vector<Rect> blocks = BlocksWithHoles(disparity);
  if (blocks.empty()) return;
  const Plane8 unfilled = Plane8::CopyOf(disparity);

  // Holes cluster, so the blocks are dealt out in turn.
  ForTasks(pool, std::min<size_t>(kTasks, blocks.size()), [&](int task) {
    // Halving drops the remainder: windows of 30 and 31 both reach 15 pixels.
    Patch patch(window / 2, colourThreshold);
    // With 20 blocks, task 3 takes blocks 3, 11 and 19. Blocks do not overlap, so no two tasks
    // write the same pixel.
    for (size_t i = task; i < blocks.size(); i += kTasks) {
      patch.Load(guide, unfilled, blocks[i]);
      const View8 pixels = disparity.Crop(blocks[i]);
      for (int y = 0; y < pixels.height; ++y) {
        for (int x = 0; x < pixels.width; ++x) {
          if (pixels.at(x, y) == 0) pixels.at(x, y) = patch.Estimate({x, y});
        }
      }
    }
  });
}

void Disparity_FillRowGaps(View8 disparity) {
  for (int y = 0; y < disparity.height; ++y) {
    const std::span<uint8_t> row = disparity.row(y);
    if (!HasHole(row)) continue;
    const auto firstKnown = std::ranges::find_if(row, [](uint8_t value) { return value != 0; });
    // Starting from the first known value closes a gap at the left end: 0 0 7 0 9 0 becomes 7 7 7
    // 7 9 9. A row with no known value stays 0.
    uint8_t last = firstKnown != row.end() ? *firstKnown : 0;
    for (uint8_t& value : row) value = last = value != 0 ? value : last;
  }
}

}  // namespace nimbrel::disparity
