// What can be set about a still rendering, apart from the focus point and the blur level.
#pragma once

namespace nimbrel::render {

// How strongly bright spots spread into discs.
struct HighlightSettings {
  int highlightGain = 3;     // About the percentage of the luma range that counts as bright.
  int highlightWeight = 64;  // The brightness that white gets, 0..255.

  friend bool operator==(HighlightSettings, HighlightSettings) = default;
};

enum class RenderMode {
  kBlur = 0,
  kCompose = 6,  // Fades to black what kBlur would blur.
};

enum class ModeWord {
  kStandard = 0,
  kFine = 1,  // Levels are softened sooner, grain is made at full size, faces get no repair.
};

enum class FinishMode {
  kNone = 0,
  kDetail = 1,  // The source's own noise returns to the blurred areas.
  kGrain = 2,   // Synthetic grain is added.
};

enum class GrainShape { kRaw = 0, kCornerMedian = 1, kCrossMedian = 2, kSmoothed = 3 };

// The texture given to the finished luma. A mode whose values are out of range does nothing.
struct FinishSettings {
  FinishMode finishMode = FinishMode::kNone;
  int detailLimit = 3;          // The largest deviation from the local mean that returns; from 1.
  int detailRadius = 2;         // Of that mean, in pixels; from 1.
  float grainSigma = 3.0f;      // In luma steps; above 0 and up to 20.
  float grainSparsity = 0.0f;   // The share of pixels without grain; from 0 and below 1.
  bool grainEverywhere = true;  // Otherwise only where the picture is blurred.
  GrainShape grainShape = GrainShape::kRaw;
};

// Read once for each picture.
struct PictureSettings {
  float levelGamma = 1.4f;  // The exponent from distance to blur level.
  int belowGain = 13;       // Scales the levels in front of the focus; 16 is 1.
  ModeWord modeWord = ModeWord::kStandard;
  bool regionRefine = false;  // Only small, round lights count as highlights.
  bool sideFaceTest = false;  // A small face at the side of the picture deepens the sharp zone.
};

struct RenderSettings {
  PictureSettings picture;
  HighlightSettings highlights;
  RenderMode renderMode = RenderMode::kBlur;
  int levelCap = 100;  // The largest blur value that is honoured.
  FinishSettings finishSettings;
};

}  // namespace nimbrel::render
