#include "stereo/imaging/frame_prep.h"

#include <cstring>

#include "base/numeric.h"
#include "image/image_record.h"
#include "stereo/imaging/row_walk.h"

namespace nimbrel::stereo {
namespace {

using geometry::RemapTable;

constexpr uint8_t kNeutralChroma = 128;

// The whole part of a position, within [lowest, highest]; NaN gives the lowest.
int IndexWithin(float position, float lowest, float highest) {
  const float raised = position > lowest ? position : lowest;
  return static_cast<int>(raised < highest ? raised : highest);
}

// dst = sample(x, y) at the whole part of every position, moved into `allowed`. Each stretch of a
// row converts its positions first, so that at least this half of the work vectorises.
template <typename Pixel, typename Sample>
void SampleWithin(const RemapTable& maps, Rect allowed, Rows rows, PlaneView<Pixel> dst,
                  Sample sample) {
  constexpr int kStretch = 128;
  const auto left = static_cast<float>(allowed.left), right = static_cast<float>(allowed.right - 1);
  const auto top = static_cast<float>(allowed.top), bottom = static_cast<float>(allowed.bottom - 1);
  std::array<int, kStretch> xs, ys;
  for (int y : rows) {
    for (int first = 0; first < dst.width; first += kStretch) {
      const int count = std::min(kStretch, dst.width - first);
      const float* const mapX = &maps.x.at(first, y);
      const float* const mapY = &maps.y.at(first, y);
      for (int i = 0; i < count; ++i) {
        xs[i] = IndexWithin(mapX[i], left, right);
        ys[i] = IndexWithin(mapY[i], top, bottom);
      }
      Pixel* const out = &dst.at(first, y);
      for (int i = 0; i < count; ++i) out[i] = sample(xs[i], ys[i]);
    }
  }
}

// dst = sample(x, y) at every position as it is.
template <typename Pixel, typename Sample>
void SampleAnywhere(const RemapTable& maps, Rows rows, PlaneView<Pixel> dst, Sample sample) {
  for (int y : rows) std::ranges::transform(maps.x.row(y), maps.y.row(y), dst.rowData(y), sample);
}

template <typename Word>
Word LoadWord(const uint8_t* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Adds the sixteen bytes in the four 16-bit lanes of one word.
uint8_t Mean4x4(const uint8_t* corner, ptrdiff_t pitch) {
  constexpr uint64_t kEvenBytes = 0x00ff00ff00ff00ff;
  constexpr uint64_t kSumIntoTopLane = 0x0001000100010001;
  uint64_t lanes = 0;
  for (const uint8_t* row : {corner, corner + 2 * pitch}) {
    const uint64_t twoRows = LoadWord<uint32_t>(row) | uint64_t{LoadWord<uint32_t>(row + pitch)}
                                                           << 32;
    lanes += (twoRows & kEvenBytes) + (twoRows >> 8 & kEvenBytes);
  }
  return static_cast<uint8_t>((lanes * kSumIntoTopLane >> 48) / 16);
}

int Sum2x2(const uint8_t* corner, ptrdiff_t toRight, ptrdiff_t toBelow) {
  return corner[0] + corner[toRight] + corner[toBelow] + corner[toBelow + toRight];
}

// Of one channel of a plane with kChannels, whose block at (x, y) lies inside it.
template <int kChannels>
uint8_t Mean2x2(ConstView8 bytes, int x, int y, int channel = 0) {
  const uint8_t* const corner = bytes.rowData(y) + ptrdiff_t{kChannels} * x + channel;
  return static_cast<uint8_t>(Sum2x2(corner, kChannels, bytes.pitch) / 4);
}

// The same for the chroma of luma pixel (x, y). With an odd frame side the block can reach one
// sample past the plane; it then repeats the last.
template <int kChannels>
uint8_t ChromaMean(ConstView8 bytes, int x, int y, int channel = 0) {
  const int column = (x >> 1) * kChannels, row = y >> 1;
  const int toRight = column + kChannels < bytes.width ? kChannels : 0;
  const ptrdiff_t toBelow = row + 1 < bytes.height ? bytes.pitch : 0;
  return static_cast<uint8_t>(Sum2x2(bytes.rowData(row) + column + channel, toRight, toBelow) / 4);
}

template <int kChannels>
void RemapPackedGray(const ImageRecord& frame, const RemapTable& maps, Rows rows, View8 dst) {
  const ConstView8 bytes = image::PlaneOf(frame, 0);
  const Rect corners = {0, 0, frame.width - 1, frame.height - 1};
  SampleAnywhere(maps, rows, dst, [=](float x, float y) -> uint8_t {
    const Point corner = {Saturate<int>(x), Saturate<int>(y)};
    if (!corners.Contains(corner)) return 0;
    int sum = 0;
    for (int c = 0; c < kChannels; ++c) {
      sum += Sum2x2(&bytes.at(corner.x * kChannels + c, corner.y), kChannels, bytes.pitch);
    }
    return static_cast<uint8_t>(sum / (4 * kChannels));
  });
}

// Takes the fractions from the position as it is, also when the block has to be moved.
uint8_t InterpolateGray(ConstView8 gray, float x, float y) {
  const int wholeX = Saturate<int>(x), wholeY = Saturate<int>(y);
  const int left = std::clamp(wholeX, 0, gray.width - 3);
  const int top = std::clamp(wholeY, 0, gray.height - 3);
  const float value = Bilinear(gray.rowData(top), gray.rowData(top + 1), left, left + 1,
                               x - static_cast<float>(wholeX), y - static_cast<float>(wholeY));
  return Saturate<uint8_t>(value + 0.5);
}

bool HasLumaPlane(uint32_t format) {
  return image::IsSemiPlanar420(format) || format == TD_COLOR_FMT_YV12;
}

}  // namespace

bool CanSampleFrame(const ImageRecord& frame) {
  const bool known =
      HasLumaPlane(frame.format) ||
      image::IsOneOf(frame.format, {TD_COLOR_FMT_GRAY, TD_COLOR_FMT_BGR24, TD_COLOR_FMT_RGB24});
  return known && std::min(frame.width, frame.height) >= kMinFrameSide &&
         image::CheckImage(frame) == Status::kOk;
}

void StereoPrep_RemapGrayRows(const ImageRecord& frame, const RemapTable& maps, Rows rows,
                              View8 dst) {
  assert(dst.size() == maps.size());
  if (!CanSampleFrame(frame)) return;
  if (HasLumaPlane(frame.format)) {
    const ConstView8 luma = image::LumaOf(frame);
    SampleWithin(maps, {1, 1, luma.width - 2, luma.height - 2}, rows, dst,
                 [=](int x, int y) { return Mean4x4(&luma.at(x - 1, y - 1), luma.pitch); });
  } else if (frame.format == TD_COLOR_FMT_GRAY) {
    RemapPackedGray<1>(frame, maps, rows, dst);
  } else {
    RemapPackedGray<3>(frame, maps, rows, dst);
  }
}

void StereoPrep_RemapGuide(const ImageRecord& frame, const RemapTable& maps,
                           PlaneView<Triple8> dst) {
  assert(dst.size() == maps.size());
  if (!CanSampleFrame(frame)) return;
  const ConstView8 first = image::PlaneOf(frame, 0);
  const Rect corners = {0, 0, frame.width - 2, frame.height - 2};
  const Rows rows = {0, dst.height};

  if (image::IsSemiPlanar420(frame.format)) {
    const ConstView8 pairs = image::ChromaPairsOf(frame).As<uint8_t>();
    SampleWithin(maps, corners, rows, dst, [=](int x, int y) -> Triple8 {
      return {Mean2x2<1>(first, x, y), ChromaMean<2>(pairs, x, y, 1), ChromaMean<2>(pairs, x, y)};
    });
  } else if (frame.format == TD_COLOR_FMT_YV12) {
    const ConstView8 v = image::PlaneOf(frame, 1), u = image::PlaneOf(frame, 2);
    SampleWithin(maps, corners, rows, dst, [=](int x, int y) -> Triple8 {
      return {Mean2x2<1>(first, x, y), ChromaMean<1>(v, x, y), ChromaMean<1>(u, x, y)};
    });
  } else if (frame.format == TD_COLOR_FMT_GRAY) {
    SampleAnywhere(maps, rows, dst, [=](float x, float y) -> Triple8 {
      return {InterpolateGray(first, x, y), kNeutralChroma, kNeutralChroma};
    });
  } else {
    SampleWithin(maps, corners, rows, dst, [=](int x, int y) -> Triple8 {
      return {Mean2x2<3>(first, x, y), Mean2x2<3>(first, x, y, 1), Mean2x2<3>(first, x, y, 2)};
    });
  }
}

}  // namespace nimbrel::stereo
