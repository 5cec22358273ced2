#include "disparity/refine/face_region.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "image/kernels/percentiles.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 8;
constexpr int kOuterMargin = 20;
constexpr int kGrey = 128;

// The colours with the full score, and how it falls with the distance from them.
constexpr Rect kBestColours = {.left = 57, .top = 180, .right = 79, .bottom = 194};  // U by V.
constexpr double kScoreLostPerLevel = 3.4;
constexpr int kLowestScore = 12;

// The scores from which a pixel keeps its own disparity.
constexpr int kIslandKeepScore = 196;
constexpr int kSpeckKeepScore = 48;

constexpr double kChromaShare = 0.6;
constexpr int kLargestChromaDemand = 12;

// Black with a U of zero is cleared memory, not a colour that a camera gives.
bool IsBlank(uint8_t y, uint8_t u, uint8_t v) { return y < 16 && u < 2 && v < 130; }

int MedianOf(const image::Histogram& histogram, int count) {
  const int rank = (count + 1) / 2;
  int seen = 0;
  for (int level = 0; level < 255; ++level) {
    seen += histogram[level];
    if (seen > rank) return level;
  }
  return 255;
}

// Twice the face across; along its axis two and a half times, with the extra half at the crown.
Rect HeadAround(const Face& face) {
  const Size size = face.box.size();
  const bool upright = face.code == kCrownUp || face.code == kCrownDown;
  const bool sideways = face.code == kCrownLeft || face.code == kCrownRight;
  const Point corner = {face.box.left - (face.code == kCrownLeft ? size.width : size.width / 2),
                        face.box.top - (face.code == kCrownUp ? size.height : size.height / 2)};
  return Rect::At(corner, {sideways ? 5 * size.width / 2 : 2 * size.width,
                           upright ? 5 * size.height / 2 : 2 * size.height});
}

// How bright and how far from grey a pixel must be for its score to count.
FaceColour DemandsOf(FaceColour face) {
  const auto chromaDemand = [](int level) {
    return std::min(static_cast<int>(std::abs(kGrey - level) * kChromaShare), kLargestChromaDemand);
  };
  return {face.y / 2, chromaDemand(face.u), chromaDemand(face.v)};
}

void MergeRow(const MergeSources& sources, FaceColour demands, int y, std::span<uint8_t> out) {
  const std::span<const uint8_t> classes = sources.classes.row(y);
  const std::span<const uint8_t> islands = sources.islands.row(y);
  for (int x = 0; x < std::ssize(out); ++x) {
    const bool island = islands[x] == 0;
    if (classes[x] == kMatchedPatch || (!island && classes[x] != kSmallPatch)) continue;
    const auto [v, u] = sources.picture.chroma.at(x / 2, y / 2);
    const bool keeps = sources.picture.luma.at(x, y) >= demands.y &&
                       std::abs(kGrey - u) >= demands.u && std::abs(kGrey - v) >= demands.v &&
                       FaceColourScore(u, v) >= (island ? kIslandKeepScore : kSpeckKeepScore);
    if (!keeps) out[x] = sources.closed.at(x, y);
  }
}

}  // namespace

FaceColour FaceRegion_MedianColour(const ColourPlanes& picture, Rect box) {
  box = box.ClippedTo(picture.luma.size());
  image::Histogram ys{}, us{}, vs{};
  int count = 0;
  for (int y = box.top; y < box.bottom; y += 2) {
    for (int x = box.left; x < box.right; x += 2) {
      const uint8_t luma = picture.luma.at(x, y);
      const auto [v, u] = picture.chroma.at(x / 2, y / 2);
      if (IsBlank(luma, u, v)) continue;
      ++ys[luma];
      ++us[u];
      ++vs[v];
      ++count;
    }
  }
  return {MedianOf(ys, count), MedianOf(us, count), MedianOf(vs, count)};
}

FaceRegion FaceRegion_Rect(const Face& face, Size map) {
  const Rect inner = HeadAround(face).ClippedTo(map);
  const Rect grown = {inner.left - kOuterMargin, inner.top - kOuterMargin,
                      inner.right + kOuterMargin, inner.bottom + kOuterMargin};
  return {inner, grown.ClippedTo(map)};
}

int FaceColourScore(uint8_t u, uint8_t v) {
  // Colours are told apart in steps of two levels.
  const auto outside = [](int level, int first, int end) {
    level &= ~1;
    return level - std::clamp(level, first, end - 1);
  };
  const double distance = std::sqrt(Square(outside(u, kBestColours.left, kBestColours.right)) +
                                    Square(outside(v, kBestColours.top, kBestColours.bottom)));
  return std::max(kLowestScore, static_cast<int>(std::lround(255 - kScoreLostPerLevel * distance)));
}

void FaceRegion_Merge(ParallelEngine* pool, const MergeSources& sources, FaceColour face,
                      View8 disparity) {
  const FaceColour demands = DemandsOf(face);
  ForBands(pool, kBands, disparity.height, [&](Rows rows) {
    for (int y : rows) MergeRow(sources, demands, y, disparity.row(y));
  });
}

}  // namespace nimbrel::disparity
