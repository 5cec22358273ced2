// The ten built-in models as the detector uses them: five scanning cascades that test windows of
// a pyramid level, and five verifying cascades that search the patch around a tracked face.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "face/cascade/model_layout.h"
#include "face/detector/types.h"
#include "face/detector/work_images.h"
#include "platform/memory/memory.h"

namespace nimbrel::face {

// The window scales of a verification, from the largest: scale index i is the scale 1.2^(4 - i).
inline constexpr int kVerifyScales = 5;

// Where the tables of the ten models come from: the built-in ones, or a test's.
using FaceTables = std::span<const uint8_t> (*)(FaceModel model);

class Cascades {
 public:
  // Loads the models and prepares them against `images`, which must outlive them. Null when a
  // model does not load.
  static std::unique_ptr<Cascades> Load(MemoryContext context, FaceTables tables,
                                        WorkImages& images);
  virtual ~Cascades() = default;

  // The 16-bit sums of the level image, its squares when asked for, and its three block-mean
  // images. The level occupies the top-left `size` of level image 0.
  virtual void BuildLevel(Size size, bool withSquares) = 0;
  // The sums and squares of the patch.
  virtual void BuildPatch() = 0;

  // Scanning cascade k (0 to 4: B1 to B5).
  virtual void SetScanScale(double scale) = 0;
  virtual void Normalise(std::span<WindowPosition> positions) = 0;
  // 1 when the stages from `firstStage` on all pass, else minus the failing stage. `score` is
  // written in both cases.
  virtual int TestWindow(int k, const WindowPosition& window, int group, int32_t& score,
                         int firstStage) = 0;
  virtual int ScanStages(int k) const = 0;
  virtual void SetScanStages(int k, int count) = 0;

  // Verifying cascade a (0 to 4: A1 to A5).
  virtual void SetVerifyScale(int a, double scale) = 0;
  // 1 when the window at (x, y) of the patch passes, with its score; 0 or below otherwise.
  virtual int Verify(int a, int x, int y, int group, int scaleIndex, int32_t& score) = 0;
  virtual int VerifyStages(int a) const = 0;
  virtual void SetVerifyStages(int a, int count) = 0;
};

}  // namespace nimbrel::face
