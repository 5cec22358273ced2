/*
 * Gives texture back to a blurred luma plane, either small detail taken from the source or
 * artificial grain. Both ways end in the same loop, which adds a change to each chosen pixel and
 * saturates the result. Grain starts as a list of normally distributed samples, drawn through two
 * fixed tables at places that source pixels decide, so equal input gives equal grain. It is then
 * shaped, brought to full size and added as a difference from neutral.
 */
#include "render/finish.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <numeric>
#include <random>

#include "base/numeric.h"
#include "image/kernels/box_filter.h"
#include "image/kernels/median.h"
#include "image/kernels/phase_filter.h"
#include "image/kernels/smooth.h"
#include "render/planes.h"

namespace nimbrel::render {
namespace {

constexpr int kNeutralGrain = 128;
constexpr int kLargestSigma = 20;
constexpr int kGrainBands = 8;  // Each has its own generator, so their number shapes the grain.
constexpr int kIndexRange = 4096;
constexpr int kGateRange = 32767;

// Adds change(x, y) to the blurred pixels, or without `blurred` to all.
void AddToLuma(ParallelEngine* pool, const BlurredArea* blurred, View8 luma, const auto& change) {
  const auto isChosen = [&](int x, int y) {
    if (blurred == nullptr) return true;
    // The maps have half the luma's size, so pixel (7, 4) looks at entry (3, 2). Level 1 counts as
    // blurred only if levelStart is at most 2; a marked region counts at any level.
    const int leastLevel = blurred->levelStart > 2 ? 2 : 1;
    return blurred->smoothedLevels.at(x / 2, y / 2) >= leastLevel ||
           blurred->regionMask.at(x / 2, y / 2) != 0;
  };
  ForBands(pool, kBands, luma.height, [&](Rows rows) {
    for (int y : rows) {
      for (int x = 0; x < luma.width; ++x) {
        if (isChosen(x, y)) luma.at(x, y) = Saturate<uint8_t>(luma.at(x, y) + change(x, y));
      }
    }
  });
}

void InjectDetail(ParallelEngine* pool, ConstView8 source, const BlurredArea& blurred, View8 luma,
                  const FinishSettings& settings) {
  if (settings.detailLimit < 1 || settings.detailRadius < 1) return;
  Plane8 mean(source.size());
  image::BoxMean_Filter(pool, source, mean, settings.detailRadius);
  AddToLuma(pool, &blurred, luma, [&](int x, int y) {
    // Small deviations from the local mean are texture; larger ones are edges, which would show as
    // halos on the blur. With a limit of 6, a source of 105 over a mean of 100 adds 5, while 120
    // adds nothing.
    const int detail = source.at(x, y) - mean.at(x, y);
    return std::abs(detail) <= settings.detailLimit ? detail : 0;
  });
}

// The normal distribution function, by its series around 0. Good for |z| up to 9.
float NormalBelow(float z) {
  constexpr float kPeakDensity = 0.3989422917f;
  float term = z;
  float series = z;
  for (int k = 1; k <= 100; ++k) {
    // Each term follows from the last: z, z^3/3, z^5/15 and so on. For z = 1 they sum to about
    // 1.41, which gives 0.841.
    term = term * z * z / static_cast<float>(2 * k + 1);
    series += term;
  }
  return 0.5f + std::exp(-z * z / 2) * kPeakDensity * series;
}

// Uniform values below `range` that are the same in every run.
template <size_t kCount>
std::array<uint16_t, kCount> RandomTable(const std::array<uint16_t, 8>& start, uint32_t range) {
  std::array<uint16_t, kCount> table;
  // The standard fixes the output of this generator but not that of its distributions, hence the
  // plain remainder. A fixed seed makes the table repeatable, and `start` then replaces the first
  // eight values.
  std::mt19937 generator(range);
  std::ranges::generate(table, [&] { return static_cast<uint16_t>(generator() % range); });
  std::ranges::copy(start, table.begin());
  return table;
}

// Which sample a pixel draws.
std::span<const uint16_t> GrainIndexTable() {
  // Built on first use. Initialisation of a local static is thread-safe, which matters because
  // bands ask for the table in parallel.
  static const auto table =
      RandomTable<8192>({2052, 3757, 3046, 924, 3488, 2692, 4085, 53}, kIndexRange);
  return table;
}

// Whether it draws one at all.
std::span<const uint16_t> GrainGateTable() {
  static const auto table =
      RandomTable<32768>({3568, 849, 22212, 7711, 5721, 18157, 28203, 2859}, kGateRange);
  return table;
}

// Each row of grain reads a run of each table. This multiply-with-carry generator says where the
// runs start; the picture seeds and salts it, so that grain differs from picture to picture.
class RunStarts {
 public:
  // A state of 0 would stay 0 for ever, so a black seed pixel is replaced.
  explicit RunStarts(uint8_t seed) : state_(NonZero(seed)) {}

  size_t Next(uint8_t salt, size_t tableSize, size_t runLength) {
    // The lower half is the value and the upper half the carry; their combination cannot overflow
    // 64 bits.
    state_ = uint64_t{static_cast<uint32_t>(state_)} * kMultiplier + (state_ >> 32);
    const uint32_t hash = NonZero(static_cast<uint32_t>(state_) + salt) * kMultiplier;
    // The run fits in the table without wrapping: 8192 entries and a width of 960 give starts
    // below 7232. Longer runs start at 0, and the caller wraps around.
    return runLength < tableSize ? hash % (tableSize - runLength) : 0;
  }

 private:
  static constexpr uint32_t kMultiplier = 4164903690;
  static uint32_t NonZero(uint32_t value) { return value != 0 ? value : 0xFFFFFFFF; }

  uint64_t state_;
};

}  // namespace

void Bokeh_GrainRows(ConstView8 source, std::span<const uint8_t> samples, float sparsity, Rows rows,
                     View8 grain) {
  const std::span<const uint16_t> indices = GrainIndexTable();
  const std::span<const uint16_t> gates = GrainGateTable();
  // The share of pixels left without grain. A sparsity of 0.25 gives 8192, so gate values up to
  // that stay closed and about three quarters of the pixels draw a sample.
  const int closedUpTo = static_cast<int>(sparsity * kGateRange + 0.5f);
  // Stretches the index range over the samples. With rounding, this stays inside the list only if
  // there are more than 2048 of them: 2250 samples turn the largest index, 4095, into 2249.
  const float scale = static_cast<float>(samples.size()) / kIndexRange;
  const int rowStep = source.height / grain.height;

  // Seeded from the first row of the band, so a different split of the rows gives different grain.
  RunStarts starts(source.at(0, rows.top * rowStep));
  for (int y : rows) {
    // Columns 0 and 1 of the source salt the two draws, so it must be at least two pixels wide.
    // Both draws advance the same state, and their order is part of the result.
    const size_t firstIndex = starts.Next(source.at(0, y * rowStep), indices.size(), grain.width);
    const size_t firstGate = starts.Next(source.at(1, y * rowStep), gates.size(), grain.width);
    for (int x = 0; x < grain.width; ++x) {
      const int sample =
          static_cast<int>(indices[(firstIndex + x) % indices.size()] * scale + 0.5f);
      const bool open = gates[(firstGate + x) % gates.size()] > closedUpTo;
      grain.at(x, y) = open ? samples[sample] : kNeutralGrain;
    }
  }
}

namespace {

void ShapeGrain(ParallelEngine* pool, ConstView8 raw, GrainShape shape, View8 shaped) {
  switch (shape) {
    case GrainShape::kCornerMedian:
      return image::Median_Corner3(pool, kBands, raw, shaped);
    case GrainShape::kCrossMedian:
      return image::Median_Cross5(pool, kBands, raw, shaped);
    case GrainShape::kSmoothed:
      return image::Smooth3x3_Plane8(pool, kBands, raw, shaped);
    default:
      return Copy(raw, shaped);
  }
}

// Grain of the source's size, or an empty plane for none.
Plane8 MakeGrain(ParallelEngine* pool, ConstView8 source, const FinishSettings& settings,
                 ModeWord modeWord) {
  // The upper limit on sigma also keeps three sigma within the count table of GrainSamples. A
  // sigma or sparsity that is not a number fails these comparisons too.
  const bool valid = settings.grainSigma > 0 && settings.grainSigma <= kLargestSigma &&
                     settings.grainSparsity >= 0 && settings.grainSparsity < 1;
  if (!valid) return {};
  const Buffer<uint8_t> samples = GrainSamples(settings.grainSigma);
  if (samples.empty()) return {};

  const bool fine = modeWord == ModeWord::kFine;
  Plane8 raw(fine ? source.size() : source.size() / 2);
  Plane8 shaped(raw.size());
  Plane8 grain(source.size());
  ForBands(pool, kGrainBands, raw.height(),
           [&](Rows rows) { Bokeh_GrainRows(source, samples, settings.grainSparsity, rows, raw); });
  ShapeGrain(pool, raw, settings.grainShape, shaped);
  const auto toFullSize = fine ? image::PhaseFilter_Plane8 : Bokeh_GrainEnlarge;
  ForBands(pool, {kBands, 2}, grain.height(), [&](Rows rows) { toFullSize(shaped, grain, rows); });
  return grain;
}

void AddGrain(ParallelEngine* pool, ConstView8 source, const BlurredArea& blurred, View8 luma,
              const FinishSettings& settings, ModeWord modeWord) {
  Plane8 grain;
  try {
    grain = MakeGrain(pool, source, settings, modeWord);
  } catch (const std::bad_alloc&) {
    // Grain is optional: if memory runs out, the luma stays as it was, since nothing has been
    // added yet.
    return;
  }
  if (grain.empty()) return;
  AddToLuma(pool, settings.grainEverywhere ? nullptr : &blurred, luma,
            [&](int x, int y) { return grain.at(x, y) - kNeutralGrain; });
}

}  // namespace

void Bokeh_GrainEnlarge(ConstView8 grain, View8 dst, Rows rows) {
  image::UpScale2xPhase_VU(grain, dst, kNeutralGrain, rows);
}

Buffer<uint8_t> GrainSamples(float sigma) {
  constexpr float kSampleCount = 2250;
  // Samples reach three sigma to each side. Below a sigma of about 0.17 this rounds to 0 and there
  // is no grain.
  const int reach = static_cast<int>(3 * sigma + 0.5f);
  if (reach == 0) return {};

  std::array<int, 3 * kLargestSigma + 1> counts{};  // By distance from the neutral value.
  for (int i = 0; i <= reach; ++i) {
    // The share of the distribution within half a step of distance i. For sigma 1 the counts are
    // 862, 544, 136 and 13.
    const float share = NormalBelow((0.5f - i) / sigma) - NormalBelow((-0.5f - i) / sigma);
    counts[i] = static_cast<int>(share * kSampleCount + 0.5f);
  }

  // Every distance but 0 occurs on both sides, so the centre is taken off once: 2 * 1555 - 862 =
  // 2248 samples for sigma 1.
  Buffer<uint8_t> samples(2 * std::accumulate(counts.begin(), counts.end(), 0) - counts[0]);
  uint8_t* next = samples.data();
  for (int i = -reach; i <= reach; ++i)
    next = std::fill_n(next, counts[std::abs(i)], kNeutralGrain + i);
  return samples;
}

void Bokeh_Finish(ParallelEngine* pool, ConstView8 source, const BlurredArea& blurred, View8 luma,
                  const FinishSettings& settings, ModeWord modeWord) {
  // Any other mode leaves the luma untouched.
  if (settings.finishMode == FinishMode::kDetail) {
    InjectDetail(pool, source, blurred, luma, settings);
  } else if (settings.finishMode == FinishMode::kGrain) {
    AddGrain(pool, source, blurred, luma, settings, modeWord);
  }
}

}  // namespace nimbrel::render
