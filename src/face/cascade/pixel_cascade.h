// Pixel-comparison cascades: they scan every pyramid level in 20 x 20 windows, in four
// orientations, comparing sums of a few pixels of the level image and its block-mean images.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/buffer.h"
#include "face/cascade/face_image.h"

namespace nimbrel::face {

inline constexpr int kFacePixelKinds = 4;  // A kind-k classifier adds k points and subtracts k.
inline constexpr int kFacePixelLevels = 4;
inline constexpr int kFacePixelOrientations = 4;
inline constexpr uint32_t kFacePositionStride = 512;  // Columns of the level integrals.

// Bits 0-4 x, bits 5-9 y, bits 10-15 level L: the mean of the 2^L x 2^L block at (x, y).
constexpr uint16_t FacePointCode(int x, int y, int level) {
  return static_cast<uint16_t>(x | y << 5 | level << 10);
}

struct FacePoint {
  int x = 0;
  int y = 0;
  int level = 0;
};

constexpr FacePoint FacePointOf(uint16_t code) { return {code & 31, (code >> 5) & 31, code >> 10}; }

// A window to scan: position = x + 512 * y of its top-left corner in level pixels, and its
// contrast factor (0 for a flat window).
struct FacePosition {
  uint32_t position = 0;
  uint32_t factor = 0;
};

struct FacePixelStage {
  int32_t threshold = 0;
  uint32_t count = 0;
  const uint8_t* points = nullptr;  // u16 codes in the table, 2k per classifier of kind k.
  std::array<uint32_t, kFacePixelKinds> kindCounts{};
  // Per orientation, for each classifier in order: the byte offset of each of its points, then
  // its quantisation pair, so that the stage sum reads one list.
  std::array<const int32_t*, kFacePixelOrientations> offsets{};
  const uint8_t* quant = nullptr;   // {i32 q0, u32 q1} per classifier; a child's are its parent's.
  const uint8_t* lookup = nullptr;  // 48 i16 scores per classifier; likewise.
};

struct FacePixelCascade {
  int32_t stageCount = 0;  // Lowered for a first pass by the scan.
  int32_t scaleCount = 0;
  uint32_t windowWidth = 0;
  uint32_t windowHeight = 0;
  Buffer<uint32_t> areas;
  Buffer<FacePixelStage> stages;

  FaceMatrix patchSum;    // The verification patch's 32-bit integral.
  FaceMatrix levelSqSum;  // The level's squared integral, 512 columns.
  FaceMatrix levelSum16;  // The level's 16-bit integral, 512 columns.
  std::array<const FaceImage*, kFacePixelLevels> levels{};
  // Inner-window corners of the current scale: top-left, top-right, bottom-left, bottom-right.
  std::array<const uint8_t*, 4> sqCorners{};
  std::array<const uint16_t*, 4> patchCorners{};
  std::array<const uint16_t*, 4> sum16Corners{};

  Buffer<int32_t> offsetEntries;  // 4 orientations x the points and pairs of all stages.
};
using FacePixelCascadePtr = std::unique_ptr<FacePixelCascade>;

// The cascade of a table; a child mirrors its parent and uses its quantisation and scores. Null
// when the table does not parse to its exact length, its counts disagree, a point leaves the
// window, or the child does not match its parent. Throws std::bad_alloc.
FacePixelCascadePtr FacePixelCascade_Load(MemoryContext context, const FacePixelCascade* parent,
                                          std::span<const uint8_t> table, int32_t scaleCount);

// Keeps the views and level images, and turns every point into a byte offset in the level stack
// for each orientation. The four level images are one buffer: level L at L x plane from level 0,
// and they must keep their place and pitch for the life of the cascade.
void FacePixelCascade_Prepare(FacePixelCascade& cascade, const FaceImage* patchSum,
                              const FaceImage* levelSqSum, const FaceImage* levelSum16,
                              const std::array<const FaceImage*, kFacePixelLevels>& levels);

// Byte offset of point `code` in orientation o (1 to 4) for a window of width `window`.
int32_t FacePixel_PointOffset(uint16_t code, int32_t o, int32_t window, int32_t pitch,
                              int32_t plane);

// Points the corner pointers at the inner window of scale s; nothing for s <= 0.
void FacePixelCascade_SetScale(FacePixelCascade& cascade, double s);

// Writes the contrast factor of each entry, with the inner window of scale index i.
void FacePixelCascade_Normalise(const FacePixelCascade& cascade, int32_t i, FacePosition* entries,
                                int32_t count);

// Runs stages firstStage to stageCount - 1 on one window in orientation o: 1 when all pass, -t
// when stage t fails. The score, written either way, is the sum of (stage sum - threshold) >> 10
// over the stages that passed, divided by the stages asked for (0 when none).
int32_t FacePixelCascade_TestWindow(const FacePixelCascade& cascade, const FacePosition& entry,
                                    int32_t o, uint32_t* score, int32_t firstStage);

// Sum of the stage's scores in orientation o for the window whose level-0 pixel is `window`.
int32_t FacePixelStage_Sum(const FacePixelStage& stage, int32_t o, uint32_t factor,
                           const uint8_t* window);

// The raw feature value of each classifier of the stage, as the sum reads them.
void FacePixelStage_Values(const FacePixelStage& stage, int32_t o, const uint8_t* window,
                           int32_t* values);

}  // namespace nimbrel::face
