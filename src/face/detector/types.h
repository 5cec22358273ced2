// What the stages of one detection share: candidates, tracked faces and the search settings.
#pragma once

#include <cstdint>
#include <vector>

#include "face/cascade/pixel_cascade.h"

namespace nimbrel::face {

// A box with its last column and row inside, in the pixels of the image it refers to.
struct PixelBox {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  constexpr int32_t width() const { return right - left + 1; }
  constexpr bool Holds(int32_t x, int32_t y) const {
    return x >= left && x <= right && y >= top && y <= bottom;
  }
  friend bool operator==(PixelBox, PixelBox) = default;
};

// The orientation groups, named by how the cascades read their windows.
inline constexpr int kGroupUpright = 1;
inline constexpr int kGroupUpsideDown = 4;
inline constexpr int kGroupCount = 4;
inline constexpr int kScanningCascades = 5;   // B1 to B5.
inline constexpr int kVerifyingCascades = 5;  // A1 to A5, one for each view.

// A view code is 16 * group + view. View -1 marks a cluster that holds a hit of the first cascade.
constexpr int32_t ViewCode(int group, int view) { return 16 * group + view; }
// 16 * g - 1 belongs to group g.
constexpr int GroupOf(int32_t viewCode) { return (viewCode + 1) >> 4; }

// One detection, or a cluster of them, in working-image pixels.
struct FaceCandidate {
  int32_t weight = 0;  // The stage-test score.
  int32_t viewCode = 0;
  int32_t x = 0;  // Top-left corner.
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;      // The width for clustered faces; a pair number during verification.
  int32_t neighbours = 0;  // Detections merged into it.
};

using Candidates = std::vector<FaceCandidate>;

enum class TrackState : uint32_t { kEmpty = 0, kAdded = 1, kReported = 2 };

struct TrackedFace {
  PixelBox box;  // Working-image pixels.
  TrackState active = TrackState::kEmpty;
  bool verified = false;
  int32_t viewCode = 0;

  bool IsActive() const { return active != TrackState::kEmpty; }
};

// The faces of one call. Its room is the largest face count plus 30; detection fills only the
// first `maxFaces` entries.
struct TrackList {
  std::vector<TrackedFace> faces;  // Sized once; `count` entries are in use.
  int count = 0;
  int maxFaces = 0;

  bool HasRoom() const { return count < maxFaces; }
};

using WindowPosition = FacePosition;

inline constexpr int kPositionStride = static_cast<int>(kFacePositionStride);
constexpr uint32_t PositionOf(int x, int y) {
  return static_cast<uint32_t>(y * kPositionStride + x);
}
constexpr int ColumnOf(uint32_t position) { return static_cast<int>(position % kPositionStride); }
constexpr int RowOf(uint32_t position) { return static_cast<int>(position / kPositionStride); }

using Positions = std::vector<WindowPosition>;

}  // namespace nimbrel::face
