// Work images laid out as the detector lays them out, for the cascade tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "face/cascade/face_image.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"
#include "face/cascade/table_format.h"

namespace nimbrel::face::test {

inline constexpr int kPatch = 50;
inline constexpr int kColumns = 512;

// The verification patch and its integrals (51 x 51, and 512 columns for the squares).
struct PatchImages {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(kPatch * kPatch);
  std::vector<uint32_t> sum = std::vector<uint32_t>((kPatch + 1) * (kPatch + 1));
  std::vector<uint32_t> sqsum = std::vector<uint32_t>(kColumns * (kPatch + 1));
  std::vector<uint16_t> sum16 = std::vector<uint16_t>(kColumns * 4);
  FaceImage patch = FaceImage_Over(pixels.data(), kPatch, kPatch, kFaceDepthU8, kPatch);
  FaceImage sumImage =
      FaceImage_Over(sum.data(), kPatch + 1, kPatch + 1, kFaceDepthS32, (kPatch + 1) * 4);
  FaceImage sqImage =
      FaceImage_Over(sqsum.data(), kColumns, kPatch + 1, kFaceDepthS32, kColumns * 4);
  FaceImage sum16Image = FaceImage_Over(sum16.data(), kColumns, 4, kFaceDepthS16, kColumns * 2);

  PatchImages() = default;
  PatchImages(const PatchImages&) = delete;

  uint8_t& at(int x, int y) { return pixels[y * kPatch + x]; }
  void Integrate() { FaceIntegral_Build32(&patch, &sumImage, &sqImage); }
  void Randomise(uint64_t seed) {
    FaceRandom random(seed);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random.Next());
    Integrate();
  }
  const uint32_t* window(int x, int y) const { return sum.data() + x + y * (kPatch + 1); }
};

// A level of up to side x side pixels with its integrals and block-mean images, as the scan
// builds them.
struct LevelImages {
  explicit LevelImages(int side)
      : side_(side),
        stack(4 * side * side),
        sum16(kColumns * (side + 3)),
        sqsum(kColumns * (side + 3) * 2) {
    for (int l = 0; l < 4; ++l) {
      levels[l] = FaceImage_Over(stack.data() + l * side * side, side, side, kFaceDepthU8, side);
    }
  }
  LevelImages(const LevelImages&) = delete;

  uint8_t& at(int x, int y) { return stack[y * side_ + x]; }
  // Integrals and block means of the first width x height pixels.
  void Build(int width, int height) {
    FaceIntegral_Build16(stack.data(), side_, sum16.data(), kColumns * 2, sqsum.data(),
                         kColumns * 4, width, height);
    for (int k = 1; k < 4; ++k)
      FaceLevel_BlockMean(&levels[k], &sum16Image, width, height, k, 0, 0);
  }
  std::array<const FaceImage*, 4> pointers() const {
    return {&levels[0], &levels[1], &levels[2], &levels[3]};
  }

  int side_;
  std::vector<uint8_t> stack;
  std::vector<uint16_t> sum16;
  std::vector<uint32_t> sqsum;
  std::array<FaceImage, 4> levels;
  FaceImage sum16Image =
      FaceImage_Over(sum16.data(), kColumns, side_ + 3, kFaceDepthS16, kColumns * 2);
  FaceImage sqImage =
      FaceImage_Over(sqsum.data(), kColumns, side_ + 3, kFaceDepthS32, kColumns * 4);
};

// Scores 0, 1, ..., 47 make the bin visible in a stage sum.
inline FaceScores RisingScores() {
  FaceScores scores{};
  for (int b = 0; b < kFaceBins; ++b) scores[b] = static_cast<int16_t>(b);
  return scores;
}

inline FaceScores ConstantScores(int16_t value) {
  FaceScores scores{};
  scores.fill(value);
  return scores;
}

}  // namespace nimbrel::face::test
