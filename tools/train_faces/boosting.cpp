/*
 * Bins feature values, finds the one feature whose bins best part faces from other samples, and
 * turns votes and sums into a stage's scores and threshold. BinFeatures must fill a pool before
 * Boost reads it. Samples keep one order throughout, positives first, so weights[i] belongs to
 * column i of each feature's bins.
 */
#include "boosting.h"

namespace nimbrel::face::train {

// Bins wide enough that 1024 of them hold every value the feature can take in a window, at
// least 0.04 of the window's deviation, and otherwise spanning the middle 99 % of the values.
Quantised Quantise(std::vector<int32_t>& values, double bound, double unit) {
  const size_t n = values.size();
  // With 1000 values the two cuts take ranks 5 and 994. The second nth_element reorders the values
  // again, so low is copied out first. The values must not be empty.
  std::nth_element(values.begin(), values.begin() + n / 200, values.end());
  const double low = values[n / 200];
  std::nth_element(values.begin(), values.begin() + (n - 1 - n / 200), values.end());
  const double high = values[n - 1 - n / 200];
  const double width = std::max({(high - low) / (kFaceBins - 1), 0.04 * unit,
                                 (std::min(bound, 2147483647.0) + std::abs(low)) / 1000});
  Quantised q;
  q.lo = static_cast<int32_t>(low);
  // Fixed-point bins per unit: a width of 65536 gives 2^19. Widths of 32768 or less all end at the
  // upper clamp, 2^20.
  q.q1 = static_cast<uint32_t>(std::clamp(std::ldexp(1.0, 35) / width, 1.0, 1048576.0));
  return q;
}

void BinFeatures(Pool& pool, const std::vector<int32_t>& values, double unit,
                 const std::function<double(int)>& bound, int threads) {
  // The caller sets pool.features and pool.samples first; both sizes here follow from them.
  pool.bins.resize(values.size());
  pool.quant.resize(pool.features);
  ParallelFor(threads, pool.features, [&](int begin, int end, int) {
    std::vector<int32_t> scratch;
    for (int k = begin; k < end; ++k) {
      const int32_t* v = values.data() + size_t(k) * pool.samples;
      // Quantise reorders its argument, so it gets a copy: v must stay in sample order for the
      // binning below.
      scratch.assign(v, v + pool.samples);
      pool.quant[k] = Quantise(scratch, bound(k), unit);
      const int32_t offset = StoredQ0(pool.quant[k], true);
      uint8_t* bins = pool.bins.data() + size_t(k) * pool.samples;
      for (int i = 0; i < pool.samples; ++i) {
        bins[i] = static_cast<uint8_t>(FaceBin(offset, pool.quant[k].q1, v[i], 1));
      }
    }
  });
}

Round Boost(const Pool& pool, const std::vector<double>& weights, int threads) {
  std::vector<std::pair<double, int>> best(std::max(1, threads), {1e300, -1});
  std::vector<std::array<double, kFaceBins>> votes(best.size());
  ParallelFor(threads, pool.features, [&](int begin, int end, int t) {
    for (int k = begin; k < end; ++k) {
      std::array<double, kFaceBins> wp{}, wn{};
      const uint8_t* bins = pool.bins.data() + size_t(k) * pool.samples;
      for (int i = 0; i < pool.positives; ++i) wp[bins[i]] += weights[i];
      for (int i = pool.positives; i < pool.samples; ++i) wn[bins[i]] += weights[i];
      std::array<double, kFaceBins> sp, sn;
      constexpr int wide = 1;  // 1-2-1
      for (int b = 0; b < kFaceBins; ++b) {
        double p = 0, q = 0, total = 0;
        for (int d = -wide; d <= wide; ++d) {
          // Past either end the edge bin counts again, so bin 0 becomes (3 * w[0] + w[1]) / 4.
          const int j = std::clamp(b + d, 0, kFaceBins - 1);
          const double weight = wide + 1 - std::abs(d);
          p += weight * wp[j], q += weight * wn[j], total += weight;
        }
        sp[b] = p / total, sn[b] = q / total;
      }
      double z = 0;
      // Zero when no bin holds both kinds, and larger the more they overlap, so the lowest z wins.
      for (int b = 0; b < kFaceBins; ++b) z += std::sqrt(sp[b] * sn[b]);
      if (z < best[t].first) {
        best[t] = {z, k};
        for (int b = 0; b < kFaceBins; ++b) {
          constexpr double eps = 1e-4;
          // Half the log of the weight ratio; eps keeps an empty bin finite and gives 0 where both
          // sides are empty. Weights of 0.01 against 0 would give 2.31, which is cut to 2.
          votes[t][b] = std::clamp(0.5 * std::log((sp[b] + eps) / (sn[b] + eps)), -2.0, 2.0);
        }
      }
    }
  });
  Round round;
  for (size_t t = 0; t < best.size(); ++t) {
    // Threads hold ascending feature ranges and both comparisons are strict, so a tie goes to the
    // lowest feature whatever the thread count. Slots no thread used still hold -1.
    if (best[t].second >= 0 && best[t].first < round.z) {
      round.z = best[t].first;
      round.feature = best[t].second;
      round.vote = votes[t];
    }
  }
  return round;
}

FaceScores ScoresOf(const std::array<double, kFaceBins>& vote, double factor) {
  FaceScores scores{};
  for (int b = 0; b < kFaceBins; ++b) {
    scores[b] =
        static_cast<int16_t>(std::clamp(std::lround(factor * 16384 * vote[b]), -32767L, 32767L));
  }
  return scores;
}

// Where the faces' and the others' sums lie, for the log.
std::string Spread(std::vector<int32_t> faces, std::vector<int32_t> others) {
  auto at = [](std::vector<int32_t>& v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
  };
  return Format("faces %d/%d/%d/%d (0.1/1/10/50 %%), others %d/%d/%d (50/90/99 %%)",
                at(faces, 0.001), at(faces, 0.01), at(faces, 0.1), at(faces, 0.5), at(others, 0.5),
                at(others, 0.9), at(others, 0.99));
}

// The threshold that keeps `recall` of the sums: the lowest kept sum less one.
int32_t ThresholdFor(std::vector<int32_t> sums, double recall) {
  if (sums.empty()) return INT32_MIN / 2;
  std::sort(sums.begin(), sums.end());
  const size_t kept = static_cast<size_t>(std::ceil(recall * sums.size()));
  // With 200 sums and a recall of 0.75, kept is 150 and the sum at index 50 sets the threshold.
  // Sums equal to it are kept too. Recall must not exceed 1, or the index would wrap.
  return sums[sums.size() - std::max<size_t>(kept, 1)] - 1;
}

}  // namespace nimbrel::face::train
