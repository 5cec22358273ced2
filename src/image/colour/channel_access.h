// Reading and writing the pixels of any colour format as three separate channels. The work goes
// in runs short enough to stay in the first-level cache, so a conversion passes over memory once.
#pragma once

#include <array>
#include <cstdint>

#include "image/colour/formulas.h"
#include "image/image_record.h"

namespace nimbrel::image {

// A whole number of the formulas' blocks, so that the pixels after a row's last whole block are
// those of its last run, and a run's block path is the row's.
inline constexpr int kMaxRun = 512;
static_assert(kMaxRun % 16 == 0);

// Up to kMaxRun pixels of one row, from an even column.
struct Run {
  int x;
  int y;
  int count;
  bool withChroma;  // False leaves a YUV picture's chroma alone.
};

enum class Packing { kPlanar, kSemiPlanar, kPacked422, kTriples, kQuads, kWords565 };

// Where a format keeps R, G, B or Y, U, V.
struct ChannelOrder {
  uint32_t format;
  Packing packing;

  // Each channel's plane, its byte within a pixel or a chroma pair, or its bit field counted from
  // the lowest. In packed 4:2:2 a pixel is two bytes, and the others of two pixels form the pair.
  std::array<int, 3> place;
};

constexpr bool IsRgb(uint32_t format) { return format < TD_COLOR_FMT_YUV444_PACKED; }

// What the reader and the writer share: the picture, and room for the channels of one run.
class ChannelAccess {
 protected:
  explicit ChannelAccess(const ImageRecord& image);

  // The element of a plane that serves pixel (x, y).
  uint8_t* At(int plane, int x, int y) const;

  // The scratch runs in the order of memory; `spare` stands where no channel does.
  template <size_t N>
  std::array<uint8_t*, N> InPixelOrder(uint8_t* spare);
  std::array<uint8_t*, 2> InPairOrder();

  const ImageRecord& image_;
  const FormatLayout layout_;
  const ChannelOrder order_;
  alignas(16) uint8_t channel_[3][kMaxRun];
  alignas(16) uint8_t spare_[2][kMaxRun];
};

class ChannelReader : ChannelAccess {
 public:
  explicit ChannelReader(const ImageRecord& image) : ChannelAccess(image) {}

  // Valid until the next call. Planes give the chroma of picture row `chromaY`, and where every
  // pixel has its own, a pair gets that of its first.
  ConstChannels Read(Run run, int chromaY);

 private:
  ConstChannels KeepEvenChroma(ConstChannels channels, int count);
};

class ChannelWriter : ChannelAccess {
 public:
  ChannelWriter(const ImageRecord& image, uint8_t alpha);

  // Where to put the run's channels before Commit: straight into the picture where possible.
  Channels Targets(Run run);
  void Commit(Run run);

 private:
  void CommitPacked422(Run run);
  void CommitTriples(Run run);
  void CommitWords565(Run run);
};

}  // namespace nimbrel::image
