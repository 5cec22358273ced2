/*
 * Packs a two-point, one-stage pixel table and tests one rect window: the worker takes the patch,
 * the cascade gets its scale, then the test runs.
 */
#include "windows.h"

namespace nimbrel::face::train {

std::vector<uint8_t> NormaliserTable() {
  FacePixelClassifier c;
  c.kind = 1;
  c.points = {FacePointCode(0, 0, 0), FacePointCode(1, 0, 0)};
  return FacePixelTable_Encode(0, {FacePixelStageModel{0, {c}}}, false);
}

bool RectPasses(FaceRectCascade& cascade, RectWorker& worker, const uint8_t* patch,
                const RectSample& w) {
  worker.Take(patch);
  FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, w.scale));
  uint32_t score = 0;
  // The position packs x low and y high: x 3, y 2 gives 0x200000003.
  return FaceRectCascade_TestWindow(cascade, w.x | uint64_t{w.y} << 32, 1, w.scale, &score) == 1;
}

}  // namespace nimbrel::face::train
