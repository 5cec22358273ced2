#include "stereo/hardware/face_shaping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "base/numeric.h"
#include "stereo/imaging/levels.h"
#include "stereo/imaging/morphology.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

constexpr int kMaxFaces = 12;
constexpr int kFullTurn = 360;
constexpr float kBandConfidence = 0.2f;
constexpr float kHeadConfidence = 0.199f;

// In sizes of the face.
constexpr float kBodyDistance = 1.2f;
constexpr float kBodyMargin = 0.5f;  // At each side.
constexpr float kCrownDistance = 0.25f;

float Radians(int degrees) { return static_cast<float>(degrees) * 3.1415925f / 180; }
float Cos(int degrees) { return std::cos(Radians(degrees)); }
float Sin(int degrees) { return std::sin(Radians(degrees)); }

struct Direction {
  float x;
  float y;
};

// The unit vector from the chin to the crown.
Direction UpOf(int angle) { return {Cos(90 - angle), -Sin(90 - angle)}; }

OrientationClass OrientationOf(int angle) {
  if (angle <= 45 || angle > 315) return OrientationClass::kBodyBelow;
  if (angle <= 135) return OrientationClass::kBodyLeft;
  return angle <= 225 ? OrientationClass::kBodyAbove : OrientationClass::kBodyRight;
}

Size ExtentOf(Rect box) { return {std::abs(box.width()), std::abs(box.height())}; }

// `share` of a length along one component of a direction, in whole pixels.
int Along(float component, int length, float share) {
  return static_cast<int>(component * static_cast<float>(length) * share);
}

template <typename Visit>
void ForPixelsIn(Rect area, Size size, const Visit& visit) {
  area = area.ClippedTo(size);
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) visit(x, y);
  }
}

std::optional<int> MeanIn(ConstView8 map, Rect area) {
  area = area.ClippedTo(map.size());
  if (area.empty()) return std::nullopt;
  int64_t sum = 0;
  ForPixelsIn(area, map.size(), [&](int x, int y) { sum += map.at(x, y); });
  return sum / area.size().area();
}

Rect InnerBoxOf(Rect face) {
  const Size rim = ExtentOf(face) / 8;
  return {face.left + rim.width, face.top + rim.height, face.right - rim.width,
          face.bottom - rim.height};
}

// The face's box moved down the body and widened across it. It may be inverted.
Rect BodyBoxOf(Rect face, int angle, Size grid) {
  const Size size = ExtentOf(face);
  const Direction up = UpOf(angle);
  const Point move{Along(up.x, size.width, -kBodyDistance),
                   Along(up.y, size.height, -kBodyDistance)};
  const auto margin = [&](int degrees) {
    return Point{Along(Cos(degrees), size.width, kBodyMargin),
                 Along(-Sin(degrees), size.height, kBodyMargin)};
  };
  Point first = margin(-180 - angle);
  Point last = margin(-angle);
  if (angle >= 135 && angle <= 315) std::swap(first, last);
  return {std::max(face.left + move.x + first.x, 0), std::max(face.top + move.y + first.y, 0),
          std::min(face.right + move.x + last.x, grid.width - 1),
          std::min(face.bottom + move.y + last.y, grid.height - 1)};
}

// The disparities in a box without the lowest and the highest eighth, or else their mean.
std::optional<image::LevelRange> TypicalLevelsIn(ConstView8 map, Rect box) {
  const std::optional<int> mean = MeanIn(map, box);
  if (!mean) return std::nullopt;
  const image::LevelRange trimmed =
      image::Histogram_Trim(HistogramOf(map.Crop(box)), box.size().area() / 8);
  const image::LevelRange inner{trimmed.low + 1, trimmed.high - 1};
  return inner.low <= inner.high ? inner : image::LevelRange{*mean, *mean};
}

// What is known of the person's depth. Whatever a face does not tell stays as the one before it had
// it.
struct PersonDepth {
  int face = 125;
  int head = 255;
  int lowOffset = 0;  // From the face to the ends of the body's disparities.
  int highOffset = 0;

  void Measure(ConstView8 disparity, Rect box, int angle) {
    if (const std::optional<int> mean = MeanIn(disparity, InnerBoxOf(box))) face = head = *mean;
    const image::LevelRange body =
        TypicalLevelsIn(disparity, BodyBoxOf(box, angle, disparity.size()))
            .value_or(image::LevelRange{head, head});
    // The differences wrap into a signed byte. A box that lies 128 levels or more behind the head
    // holds background, not a body, and the band must not reach out to it.
    const int far = static_cast<int8_t>(body.high - head);
    const int near = static_cast<int8_t>(body.low - head);
    if (far > 0 && near > 0) {
      highOffset = std::max(far, near);
    } else if (far < 0 && near < 0) {
      lowOffset = std::min(far, near);
    } else {
      highOffset = std::max(far, near);
      lowOffset = std::min(far, near);
    }
  }
};

// A pixel already within `agreement` levels of where the shaping puts it keeps its confidence (or
// the lowered one, where that is more), so that the solver holds the person where it was measured.
// Lowering it there would let a trusted background pull in whatever of the person lies next to it,
// the hair first. Only a pixel that the shaping moves is left for the solver to overrule.
float ShapedConfidence(int measured, int shaped, int agreement, float trust, float lowered) {
  return std::abs(measured - shaped) <= agreement ? std::max(trust, lowered) : lowered;
}

void FlattenBand(const PersonDepth& depth, int agreement, View8 disparity,
                 PlaneView<float> confidence, View8 band) {
  const int low = depth.face + depth.lowOffset;
  const int high = depth.face + depth.highOffset;
  for (int y = 0; y < band.height; ++y) {
    std::ranges::transform(disparity.row(y), band.rowData(y),
                           [=](uint8_t d) { return d >= low && d <= high ? kMaskSet : 0; });
  }
  IfMemoryAllows([&] { Copy(Morph_Close(band, kSquare3x3), band); });
  ForPixelsIn(Rect::Of(band.size()), band.size(), [&](int x, int y) {
    if (band.at(x, y) != kMaskSet) return;
    uint8_t& level = disparity.at(x, y);
    float& trust = confidence.at(x, y);
    trust = ShapedConfidence(level, depth.face, agreement, trust, kBandConfidence);
    level = static_cast<uint8_t>(depth.face);
  });
}

void PaintHead(Rect face, int angle, int level, int agreement, ConstView8 mask, View8 disparity,
               PlaneView<float> confidence) {
  const Size size = ExtentOf(face);
  const int radius = std::min(size.width, size.height) / 2;
  const Point centre{(face.left + face.right) / 2, (face.top + face.bottom) / 2};
  const auto towardsCrown = [&](int from, float component) {
    return static_cast<int>(static_cast<float>(from) +
                            component * static_cast<float>(size.width) * kCrownDistance);
  };
  const Direction up = UpOf(angle);
  for (const Point c :
       {centre, Point{towardsCrown(centre.x, up.x), towardsCrown(centre.y, up.y)}}) {
    const Rect square{c.x - radius, c.y - radius, c.x + radius, c.y + radius};
    ForPixelsIn(square, mask.size(), [&](int x, int y) {
      if (Square(x - c.x) + Square(y - c.y) > Square(radius)) return;
      uint8_t& measured = disparity.at(x, y);
      if (mask.at(x, y) != 0) {
        float& trust = confidence.at(x, y);
        trust = ShapedConfidence(measured, level, agreement, trust, kHeadConfidence);
      }
      measured = static_cast<uint8_t>(level);
    });
  }
}

// Takes most of the chin's half off the box, and gives half its former extent along the head.
int DropChin(Rect& face, int angle) {
  const bool upright = angle <= 45 || angle >= 315;
  const bool inverted = angle >= 135 && angle <= 225;
  const Size size = ExtentOf(face);
  const int half = (upright || inverted ? size.height : size.width) / 2;
  const int chin = half * 4 / 5;
  if (upright) {
    face.bottom -= chin;
  } else if (inverted) {
    face.top += chin;
  } else if (angle < 135) {
    face.left += chin;
  } else {
    face.right -= chin;
  }
  return half;
}

// The upper face moved towards the crown and widened; the smaller the face, the more for its size.
Rect HairBoxOf(Rect face, int angle) {
  const auto half = static_cast<float>(DropChin(face, angle));
  const float widening = std::clamp(1.4f - 0.05f * half, 0.25f, 1.1f);
  const float lift = std::clamp(1.8526f - 0.0421f * half, 0.0f, 1.6f);
  const Direction up = UpOf(angle);
  const Direction move{up.x * half * lift, up.y * half * lift};
  const auto margin = [&](float component) { return std::abs(half * component * widening); };
  return {face.left + static_cast<int>(move.x - margin(Cos(-angle))),
          face.top + static_cast<int>(move.y - margin(Sin(-angle))),
          face.right + static_cast<int>(move.x + margin(Cos(180 - angle))),
          face.bottom + static_cast<int>(move.y + margin(Sin(180 - angle)))};
}

}  // namespace

GridFaces FaceShaping_Place(const FaceList& faces, Size frameSize, Size gridSize) {
  if (faces.empty() || faces[0].code < 0 || faces[0].code > kFullTurn) return {};
  GridFaces placed{{}, faces[0].code, OrientationOf(faces[0].code)};
  const auto scaled = [](int position, int gridSide, int frameSide) {
    return frameSide > 0 ? std::clamp(position, 0, frameSide) * gridSide / frameSide : 0;
  };
  const auto column = [&](int x) { return scaled(x, gridSize.width, frameSize.width); };
  const auto row = [&](int y) { return scaled(y, gridSize.height, frameSize.height); };
  for (int i = 0; i < std::min(faces.size(), kMaxFaces); ++i) {
    const Rect box = faces[i].box;
    placed.faces.Add(
        {placed.angle, {column(box.left), row(box.top), column(box.right), row(box.bottom)}});
  }
  return placed;
}

void FaceShaping_Shape(const GridFaces& faces, int agreement, ConstView8 mask, View8 disparity,
                       PlaneView<float> confidence, View8 band) {
  PersonDepth depth;
  for (const Face& face : faces.faces) {
    depth.Measure(disparity, face.box, faces.angle);
    FlattenBand(depth, agreement, disparity, confidence, band);
    PaintHead(face.box, faces.angle, depth.head, agreement, mask, disparity, confidence);
  }
}

void FaceShaping_Restore(const GridFaces& faces, ConstView8 mask, ConstView8 shaped,
                         View8 disparity) {
  for (const Face& face : faces.faces) {
    ForPixelsIn(HairBoxOf(face.box, faces.angle), mask.size(), [&](int x, int y) {
      if (mask.at(x, y) != kMaskSet) disparity.at(x, y) = shaped.at(x, y);
    });
  }
}

}  // namespace nimbrel::stereo
