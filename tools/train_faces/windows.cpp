#include "windows.h"

namespace nimbrel::face::train {

std::vector<uint8_t> NormaliserTable() {
  FacePixelClassifier c;
  c.kind = 1;
  c.points = {FacePointCode(0, 0, 0), FacePointCode(1, 0, 0)};
  return FacePixelTable_Encode(0, {FacePixelStageModel{0, {c}}}, false);
}

std::vector<int> VerificationPositions(int i) {
  const int win = static_cast<int>(FaceRect_WindowScale(kScales, i) * 20 + 0.5);
  const int first = std::max(25 - (win >> 2) - (win >> 1) + 1, 0);
  const int end = std::min(25 + (win >> 2) - (win >> 1), kPatchSide - win);
  const int step = (i == 0 || i == 1) ? 1536 : 1024;
  std::vector<int> positions;
  for (int q = first << 10; q < end << 10; q += step) positions.push_back((q + 512) >> 10);
  return positions;
}

bool RectPasses(FaceRectCascade& cascade, RectWorker& worker, const uint8_t* patch,
                const RectSample& w) {
  worker.Take(patch);
  FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, w.scale));
  uint32_t score = 0;
  return FaceRectCascade_TestWindow(cascade, w.x | uint64_t{w.y} << 32, 1, w.scale, &score) == 1;
}

}  // namespace nimbrel::face::train
