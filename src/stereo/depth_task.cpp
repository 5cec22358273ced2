/*
 * Admits or rejects a stereo pair by its texture and records the verdict in the job.
 */
#include "stereo/depth_task.h"

#include "stereo/pair_texture.h"

namespace nimbrel::stereo {

bool AdmitPair(DepthJob& job) {
  const PairTexture texture = JudgePairTexture(job.leftGray, job.rightGray);
  if (texture == PairTexture::kCovered) {
    job.rejected = true;
    job.rectifyPending = true;
    return false;
  }
  // Textures other than kGood and kCovered are admitted too, but keep the `rejected` flag as it
  // was.
  if (texture == PairTexture::kGood) job.rejected = false;
  return true;
}

}  // namespace nimbrel::stereo
