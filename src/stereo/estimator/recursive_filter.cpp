/*
 * Smooths a map in place while keeping the edges of a guide picture. Each link between
 * neighbouring guide pixels first gets a weight from a table of decaying exponentials; sweeps then
 * replace a value by the weighted mean of itself and two neighbours they have passed. Since those
 * neighbours may already hold new values, one sweep can carry a value right across a uniform area.
 * The filters allocate their working planes before the first write to the map, so running out of
 * memory leaves it intact.
 */
#include "stereo/estimator/recursive_filter.h"

#include <array>
#include <cmath>

#include "base/numeric.h"
#include "image/image_record.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

constexpr int kFullWeight = 4096;
constexpr double kColourDecay = 12;
// Against two full links the own value counts 1536 / 9728, about 16 %; with kLightOwnWeight it is
// 256 / 8448, about 3 %. Being above 0, it also keeps the divisor from reaching 0 when both links
// weigh nothing.
constexpr int kOwnWeight = 1536;
constexpr int kLightOwnWeight = 256;
constexpr int kNormBits = 24;

// What a sweep leaves out at the border from which it starts.
constexpr int kTopMargin = 3;
constexpr int kLeftMargin = 32;
constexpr int kFarMargin = 4;

// The weight of the link from each pixel to the one at `offset`, where there is one.
Plane<uint16_t> LinkWeights(ConstView<Triple8> guide, Point offset) {
  const uint16_t* const table = RecursiveFilter_WeightTable().data();
  // A weight is stored at the upper left end of its link, so the plane is smaller than the guide
  // by the offset: 639 columns for a guide of 640 and an offset.x of 1.
  const int count = guide.width - offset.x;
  Plane<uint16_t> weights({count, guide.height - offset.y});
  Buffer<uint8_t> differences(3 * weights.width());
  for (int y = 0; y < weights.height(); ++y) {
    const ConstView8 bytes = guide.As<uint8_t>();
    const uint8_t* const own = bytes.rowData(y);
    std::transform(own, own + 3 * count, bytes.rowData(y + offset.y) + 3 * offset.x,
                   differences.begin(), [](uint8_t a, uint8_t b) { return AbsDiff(a, b); });
    const uint8_t* channels = differences.data();
    for (uint16_t& weight : weights.row(y)) {
      // Three differences of at most 255 add up to at most 765, the last index of the table.
      weight = table[channels[0] + channels[1] + channels[2]];
      channels += 3;
    }
  }
  return weights;
}

// Calls filter(colours) with the guide as three bytes per pixel.
template <typename Filter>
void WithColoursOf(const ImageRecord& guide, const Filter& filter) {
  if (guide.format != TD_COLOR_FMT_GRAY) return filter(image::TriplesOf(guide));
  const Plane8 gray = Plane8::CopyOf(image::LumaOf(guide));
  const std::span<const uint8_t> levels = gray.pixels();
  // The index runs on over the ends of rows and stops at the last pixel of the plane, which thus
  // gets its own level three times.
  const auto level = [levels](size_t i) { return levels[std::min(i, levels.size() - 1)]; };
  Plane<Triple8> colours(gray.size());
  for (size_t i = 0; i < levels.size(); ++i) {
    colours.pixels()[i] = {level(i), level(i + 1), level(i + 2)};
  }
  // `colours` is gone once this function returns, so the filter must not keep the view.
  filter(colours.view());
}

// What two neighbours bring to a mean.
struct Pull {
  int64_t weightedSum;
  int weight;
};

// An own value of 100 with two neighbours of 200 and full links gives (1536 * 100 + 8192 * 200) /
// 9728 = 184. With both links at 0 the value comes back unchanged, which is what stops the
// smoothing at an edge.
int64_t ExactMean(int64_t own, Pull pull) {
  return (kOwnWeight * own + pull.weightedSum) / (kOwnWeight + pull.weight);
}

// Works in place, and each sweep starts from the result of the one before, so the order of the
// four steps affects the outcome.
template <typename T, typename Mean>
void SweepFourWays(ConstView<Triple8> guide, PlaneView<T> map, Mean mean) {
  const Plane<uint16_t> sideways = LinkWeights(guide, {1, 0});
  const Plane<uint16_t> upright = LinkWeights(guide, {0, 1});
  for (const Point step : {Point{1, 1}, Point{-1, -1}, Point{-1, 1}, Point{1, -1}}) {
    // The margins also ensure that the first passed neighbour exists: in a map 100 wide, a sweep
    // to the left starts at column 95 and reads column 96. If the map is too small for a margin,
    // the start lies outside it and the sweep does nothing.
    const Point start = {step.x > 0 ? kLeftMargin : map.width - 1 - kFarMargin,
                         step.y > 0 ? kTopMargin : map.height - 1 - kFarMargin};
    for (int y = start.y; y >= 0 && y < map.height; y += step.y) {
      for (int x = start.x; x >= 0 && x < map.width; x += step.x) {
        const Point passed = {x - step.x, y - step.y};
        // The link between columns 4 and 5 is stored at 4 whichever way the sweep runs, hence the
        // smaller coordinate.
        const int a = sideways.at(std::min(x, passed.x), y);
        const int b = upright.at(x, std::min(y, passed.y));
        // A 32-bit map value times a weight of up to 4096 needs the wider type.
        const int64_t sum = int64_t{a} * map.at(passed.x, y) + int64_t{b} * map.at(x, passed.y);
        map.at(x, y) = static_cast<T>(mean(map.at(x, y), Pull{sum, a + b}));
      }
    }
  }
}

// A run of neighbours and the weights of their links.
struct Neighbours {
  const uint16_t* values;
  const uint16_t* weights;
};

// The sums stay below 2^24 and the quotients below 1024, so that dividing in single precision,
// which vectorises, truncates to the same integer as an exact division.
void PullRow(Neighbours a, Neighbours b, std::span<uint16_t> row) {
  // Both runs of neighbours come from another row, so no entry depends on one written in this
  // loop.
  for (size_t x = 0; x < row.size(); ++x) {
    // Values are at most 255 * 4 = 1020 and the weights add up to at most 9728, so the sum reaches
    // no more than 9922560.
    const int sum = kOwnWeight * row[x] + a.weights[x] * a.values[x] + b.weights[x] * b.values[x];
    const int weight = kOwnWeight + a.weights[x] + b.weights[x];
    row[x] = static_cast<int>(static_cast<float>(sum) / static_cast<float>(weight));
  }
}

// Going down, a pixel takes the ones above and above left; going up, the ones below and below
// right. Both diagonals run along (1, 1), so one plane of links serves both ways.
void SweepDownAndUp(ConstView<Triple8> guide, PlaneView<uint16_t> map) {
  const Plane<uint16_t> upright = LinkWeights(guide, {0, 1});
  const Plane<uint16_t> diagonal = LinkWeights(guide, {1, 1});
  for (int y = kTopMargin; y < map.height && kLeftMargin < map.width; ++y) {
    const int x = kLeftMargin;
    PullRow({&map.at(x, y - 1), &upright.at(x, y - 1)},
            {&map.at(x - 1, y - 1), &diagonal.at(x - 1, y - 1)}, map.row(y).subspan(x));
  }
  // Leaving out the last 4 columns also ensures that the pixel below right exists. The test of the
  // width keeps the row's length from going negative.
  for (int y = map.height - 1 - kFarMargin; y >= 0 && kFarMargin < map.width; --y) {
    PullRow({&map.at(0, y + 1), &upright.at(0, y)}, {&map.at(1, y + 1), &diagonal.at(0, y)},
            map.row(y).first(map.width - kFarMargin));
  }
}

}  // namespace

std::span<const uint16_t> RecursiveFilter_WeightTable() {
  // Built on the first call and shared from then on. Truncation ends the decay: a sum of 12 gives
  // 1506, 99 gives 1 and 100 gives 0.
  static const auto table = [] {
    std::array<uint16_t, 3 * 255 + 1> weights{};
    for (size_t s = 0; s < weights.size(); ++s) {
      weights[s] = static_cast<uint16_t>(kFullWeight * std::exp(s / -kColourDecay));
    }
    return weights;
  }();
  return table;
}

std::span<const uint32_t> RecursiveFilter_NormTable() {
  static constexpr auto kTable = [] {
    // The index goes up to 8192, the sum of two full weights. The first entry is 65536, which is
    // one too many for 16 bits; the last is 1985.
    std::array<uint32_t, 2 * kFullWeight + 1> norms{};
    for (size_t s = 0; s < norms.size(); ++s) norms[s] = (1u << kNormBits) / (kLightOwnWeight + s);
    return norms;
  }();
  return kTable;
}

void RecursiveFilter_GuidedGray(const ImageRecord& guide, View8 map) {
  IfMemoryAllows([&] {
    WithColoursOf(guide,
                  [&](ConstView<Triple8> colours) { SweepFourWays(colours, map, ExactMean); });
  });
}

void RecursiveFilter_Int32Guided3(ConstView<Triple8> guide, PlaneView<int32_t> map) {
  IfMemoryAllows([&] { SweepFourWays(guide, map, ExactMean); });
}

void RecursiveFilter_Int32(const ImageRecord& guide, PlaneView<int32_t> map) {
  // Multiplies by a reciprocal instead of dividing. An own value of 100 with two neighbours of 200
  // and full links gives (25600 + 1638400) >> 4 = 104000, and 104000 * 1985 >> 20 = 196. The two
  // shifts must add up to kNormBits to cancel the scale of the table.
  const auto mean = [norms = RecursiveFilter_NormTable()](int64_t own, Pull pull) {
    constexpr int kBitsDroppedFirst = 4;
    const int64_t sum = (kLightOwnWeight * own + pull.weightedSum) >> kBitsDroppedFirst;
    return (sum * norms[pull.weight]) >> (kNormBits - kBitsDroppedFirst);
  };
  IfMemoryAllows([&] {
    WithColoursOf(guide, [&](ConstView<Triple8> colours) { SweepFourWays(colours, map, mean); });
  });
}

void RecursiveFilter_Guided3(ConstView<Triple8> guide, View8 map) {
  // Quarter steps preserve small pulls that truncation to whole levels would lose. A 10 between
  // two fully linked 11s is 40 between 44s here and becomes 43, where whole levels would fall back
  // to 10.
  constexpr int kFractionBits = 2;
  IfMemoryAllows([&] {
    Plane<uint16_t> fine(map.size());
    for (int y = 0; y < fine.height(); ++y) {
      std::ranges::transform(map.row(y), fine.row(y).begin(),
                             [](uint8_t value) { return value << kFractionBits; });
    }
    SweepDownAndUp(guide, fine);
    for (int y = 0; y < fine.height(); ++y) {
      std::ranges::transform(fine.row(y), map.rowData(y),
                             [](uint16_t value) { return value >> kFractionBits; });
    }
  });
}

void DisparityRefine_Recursive(const ImageRecord& guide, View8 disparity) {
  if (guide.format == TD_COLOR_FMT_GRAY) {
    RecursiveFilter_GuidedGray(guide, disparity);
  } else {
    RecursiveFilter_Guided3(image::TriplesOf(guide), disparity);
  }
}

}  // namespace nimbrel::stereo
