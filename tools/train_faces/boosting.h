// The boosting loop that both families share, and the thresholds of its stages.
#pragma once

#include <array>
#include <cmath>
#include <functional>

#include "common.h"
#include "trainer.h"

namespace nimbrel::face::train {

struct Quantised {
  int32_t lo = 0;  // f * n at the centre of bin 0.
  uint32_t q1 = 0;
};

// Bins wide enough that 1024 of them hold every value the feature can take in a window, at
// least 0.04 of the window's deviation, and otherwise spanning the middle 99 % of the values.
Quantised Quantise(std::vector<int32_t>& values, double bound, double unit);

// A window's contrast factor is 2^28 over the root of its variance term, which is the square of
// its inner window's area times its variance. So a feature value one deviation strong, times the
// factor, is kFactorScale over that area. The inner window leaves out a pixel at each edge.
inline constexpr double kFactorScale = 268435456.0;
inline constexpr int kInnerSide = kWindow - 2;

// FaceBin shifts the offset value right by 14 bits first; half of that step rounds it.
inline constexpr uint32_t kBinRounding = 1u << 13;

// The q0 that a classifier stores for bins quantised as `q`: the scanning cascades use it as the
// offset itself, the verifying ones' loader makes the offset of it.
inline int32_t StoredQ0(const Quantised& q, bool pixelFamily) {
  return pixelFamily ? static_cast<int32_t>(kBinRounding - static_cast<uint32_t>(q.lo)) : q.lo;
}

struct Pool {
  int features = 0;
  int samples = 0;
  int positives = 0;
  std::vector<uint8_t> bins;  // Feature-major.
  std::vector<Quantised> quant;
};

struct Round {
  int feature = -1;
  double z = 1e300;  // Sum over the bins of the root of the face and non-face weights.
  std::array<double, kFaceBins> vote{};
};

// Quantises each feature of `pool` (feature k's values at values[k * pool.samples], in steps of
// `unit`, spanning at most bound(k); see Quantise) and fills in its bins.
void BinFeatures(Pool& pool, const std::vector<int32_t>& values, double unit,
                 const std::function<double(int)>& bound, int threads);

Round Boost(const Pool& pool, const std::vector<double>& weights, int threads);

FaceScores ScoresOf(const std::array<double, kFaceBins>& vote, double factor);

// Classifiers a small step away from one, and the pool of their bins on the stage's samples.
template <typename Classifier>
struct Neighbourhood {
  std::function<std::vector<Classifier>(const Classifier&)> of;
  std::function<Pool(const std::vector<Classifier>&)> pool;
};

// Boosts one stage of `size` classifiers from `pool` (candidate c is features[c]). With a
// neighbourhood, each round's pick then walks to the best of its neighbours while that helps.
template <typename Classifier>
FaceStageModel<Classifier> BoostStage(const Pool& pool, const std::vector<Classifier>& candidates,
                                      int size, bool pixelFamily, const TrainSettings& settings,
                                      const std::string& label,
                                      const Neighbourhood<Classifier>& near = {}) {
  std::vector<double> weights(pool.samples);
  const int negatives = pool.samples - pool.positives;
  for (int i = 0; i < pool.samples; ++i) {
    weights[i] = 0.5 / (i < pool.positives ? pool.positives : std::max(negatives, 1));
  }
  FaceStageModel<Classifier> stage;
  for (int r = 0; r < size; ++r) {
    Round round = Boost(pool, weights, settings.threads);
    Classifier c = candidates[round.feature];
    Quantised q = pool.quant[round.feature];
    const uint8_t* bins = pool.bins.data() + size_t(round.feature) * pool.samples;
    std::vector<uint8_t> walked;  // The bins of a neighbour the walk moved to.
    for (int step = 0; near.of && step < settings.refineSteps; ++step) {
      const std::vector<Classifier> around = near.of(c);
      if (around.empty()) break;
      const Pool local = near.pool(around);
      const Round better = Boost(local, weights, settings.threads);
      if (better.feature < 0 || !(better.z < round.z * (1 - kWalkGain))) break;
      c = around[better.feature];
      q = local.quant[better.feature];
      const uint8_t* row = local.bins.data() + size_t(better.feature) * local.samples;
      walked.assign(row, row + local.samples);
      bins = walked.data();
      round = better;
    }
    c.q0 = StoredQ0(q, pixelFamily);
    c.q1 = q.q1;
    c.scores = ScoresOf(round.vote, settings.scoreFactor);
    stage.classifiers.push_back(c);
    double total = 0;
    for (int i = 0; i < pool.samples; ++i) {
      weights[i] *= std::exp((i < pool.positives ? -1 : 1) * round.vote[bins[i]]);
      total += weights[i];
    }
    for (double& w : weights) w /= total;
    if ((r + 1) % 25 == 0 || r + 1 == size) {
      settings.log(Format("%s  round %d/%d", label.c_str(), r + 1, size));
    }
  }
  return stage;
}

// Where the faces' and the others' sums lie, for the log.
std::string Spread(std::vector<int32_t> faces, std::vector<int32_t> others);

// The threshold that keeps `recall` of the sums: the lowest kept sum less one.
int32_t ThresholdFor(std::vector<int32_t> sums, double recall);

}  // namespace nimbrel::face::train
