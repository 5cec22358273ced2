// Rectangle-feature cascades: they verify a tracked face in the 50 x 50 verification patch, at five
// window scales and in four orientations, from the patch's 32-bit integral image.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "face/cascade/face_image.h"

namespace nimbrel::face {

inline constexpr int kFaceRectKinds = 11;
inline constexpr int kFaceOrientations = 4;
inline constexpr int kFacePatchStride = 51;  // Entries per row of the patch integral.

// A stored rectangle, in pixels of the 20 x 20 window.
struct FaceRectWord {
  uint8_t x = 0;
  uint8_t y = 0;
  uint8_t width = 0;
  uint8_t height = 0;

  friend bool operator==(FaceRectWord, FaceRectWord) = default;
};
using FaceRectGeometry = std::array<FaceRectWord, 3>;  // The third is used by kind 5 only.

// Quantisation pair of one classifier as the stage sums use it.
struct FaceQuant {
  int32_t offset = 0;
  uint32_t scale = 0;
};

struct FaceRectStage {
  int32_t threshold = 0;
  uint32_t count = 0;
  std::array<uint32_t, kFaceRectKinds> kindCounts{};  // Kinds 1 to 11; records come in that order.
  const FaceRectGeometry* geometry = nullptr;         // `count` items.
  // Per orientation 1 to 4 (index 0 to 3), one list per scale index.
  std::array<uint32_t* const*, kFaceOrientations> anchors{};
  const FaceQuant* quant = nullptr;  // offset = 8192 - stored q0, scale = stored q1.
  const uint8_t* lookup1 = nullptr;  // i16 scores of kinds 1 and 5, 48 per classifier.
  const uint8_t* lookup2 =
      nullptr;  // Of the other kinds; a child's points into its parent's table.
};

struct FaceRectCascade {
  int32_t stageCount = 0;  // Lowered for a while by the re-verification.
  int32_t scaleCount = 0;
  uint32_t windowWidth = 0;
  uint32_t windowHeight = 0;
  Buffer<uint32_t> areas;  // Inner-window pixels; entry S - 1 - k belongs to scale 1.2^k.
  Buffer<FaceRectStage> stages;

  FaceMatrix patchSum;    // 32-bit integral of the patch, 51 x 51.
  FaceMatrix patchSqSum;  // Its squared integral, 32- or 64-bit, 512 columns.
  FaceMatrix levelSum16;
  // Inner-window corners of the current scale: top-left, top-right, bottom-left, bottom-right.
  std::array<const uint8_t*, 4> sqCorners{};  // Elements of 4 or 8 bytes.
  std::array<const uint32_t*, 4> sumCorners{};
  std::array<const uint16_t*, 4> sum16Corners{};

  // Owned arrays that the stages point into.
  Buffer<FaceRectGeometry> geometry;
  Buffer<FaceQuant> quant;
  Buffer<uint32_t> anchorEntries;   // 4 orientations x S scales x the entries of all stages.
  Buffer<uint32_t*> pointerArrays;  // Per stage: 4 anchor arrays of S.
};
using FaceRectCascadePtr = std::unique_ptr<FaceRectCascade>;

// The cascade of a table; a child mirrors its parent (stage thresholds and counts alike) and
// shares its scores. Null when the table does not parse to its exact length, its counts disagree,
// a kind-6 or kind-7 pair is not of the supported shape, or the child does not match its parent.
// Throws std::bad_alloc.
FaceRectCascadePtr FaceRectCascade_Load(MemoryContext context, const FaceRectCascade* parent,
                                        std::span<const uint8_t> table, int32_t scaleCount);

// Window scale of a scale index: 1.2^(scaleCount - 1) at index 0, then down by 1/1.2.
double FaceRect_WindowScale(int32_t scaleCount, int32_t scaleIndex);

// Turns every stored rectangle into anchors and extents for every scale and orientation.
// `patchSum` must be 51 entries wide; the views stay with the cascade.
void FaceRectCascade_Prepare(FaceRectCascade& cascade, const FaceImage* patchSum,
                             const FaceImage* patchSqSum, const FaceImage* levelSum16);

// Points the corner pointers at the inner window of `scale`; nothing for a scale of 0 or less.
void FaceRectCascade_SetScale(FaceRectCascade& cascade, double scale);

// The window with top-left corner (x, y) = position & 0xffffffff, position >> 32 in the patch, in
// `orientation` (1 to 4) at `scaleIndex`, which must belong to the last SetScale. 1 when every
// stage passes (score written); 0 for a flat window (score 0) or a failure at stage 0 (score
// untouched); -t for a failure at stage t.
int32_t FaceRectCascade_TestWindow(const FaceRectCascade& cascade, uint64_t position,
                                   int32_t orientation, int32_t scaleIndex, uint32_t* score);

// Contrast factor of that window, as TestWindow uses it (0 when flat).
uint32_t FaceRectCascade_WindowFactor(const FaceRectCascade& cascade, uint64_t position,
                                      int32_t scaleIndex);

// Sum of the stage's scores in `orientation` (1 to 4) at `scaleIndex`; `window` is the patch
// integral at the window's top-left corner.
int32_t FaceRectStage_Sum(const FaceRectStage& stage, int32_t orientation, int32_t scaleIndex,
                          uint32_t factor, const uint32_t* window);

// The raw feature value of each classifier of the stage, as the sum reads them.
void FaceRectStage_Values(const FaceRectStage& stage, int32_t orientation, int32_t scaleIndex,
                          const uint32_t* window, int32_t* values);

// A rectangle in scaled window pixels.
struct FaceBox {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;

  friend bool operator==(FaceBox, FaceBox) = default;
};

// The rectangles that a classifier of `kind` (1 to 11) reads at window `scale` in `orientation`
// (1 to 4), clamped as the preparation clamps them: the whole (with its parts inside) for kinds 1
// to 5, both rectangles for kinds 6 to 11 (kind 10: the quarter and the four-quarter rectangle
// that holds the rest). Returns their number, 0 when the kind's shape is not supported.
int32_t FaceRect_Boxes(int32_t kind, const FaceRectGeometry& words, double scale,
                       int32_t orientation, std::array<FaceBox, 2>& boxes);

}  // namespace nimbrel::face
