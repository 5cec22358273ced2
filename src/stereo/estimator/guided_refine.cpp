/*
 * Smooths disparity maps with window weights drawn from the colours of a guide picture, in two
 * ways. The band and context medians first compute a GuideStatistics, then gather a weighted
 * histogram of disparities at each pixel in WeightedMedianAt. GuidedMedian_ContextLevels instead
 * filters a map of zeros and ones for each disparity level and reuses one GuidedFilterBasis for
 * all of them. Both stand on running box sums, whose work per pixel does not grow with the radius.
 * Statistics and basis hold for one radius, so they must be computed with the radius of the
 * windows they serve.
 */
#include "stereo/estimator/guided_refine.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "parallel/bands.h"
#include "stereo/linalg/linear_algebra.h"

namespace nimbrel::stereo {
namespace {

constexpr int kBins = 128;           // Of two disparities each.
// A grey guide, with three equal channels, reaches this trace at a standard deviation of about
// 0.058 in each, some 15 of 255 levels.
constexpr float kFlatGuide = 0.01f;  // Trace of the covariance below which a window is flat.
constexpr float kBandEpsilon = 0.0001f, kContextEpsilon = 0.001f;
constexpr double kLevelsEpsilon = 0.0001;
constexpr int kContextRadius = 5, kWideRadius = 9;
constexpr int kLevelRadiusDivisor = 40;  // Of the longer side.

// Running sums of the window [i - r, i + r] of each element of a line of `count`, the ends
// repeated, by `at`(index) and `put`(index, sum).
template <typename Sum, typename At, typename Put>
void RunningLine(int count, int r, At at, Put put) {
  // Clamping the index repeats the end elements and also covers a radius longer than the line.
  const auto clamped = [&](int i) { return static_cast<Sum>(at(std::clamp(i, 0, count - 1))); };
  Sum sum = static_cast<Sum>(r + 1) * clamped(0);
  for (int i = 1; i <= r; ++i) sum += clamped(i);
  put(0, sum);
  for (int i = 1; i < count; ++i) {
    sum += clamped(i + r) - clamped(i - r - 1);
    put(i, sum);
  }
}

// Rows in RowSum, then columns in ColumnSum, then `finish` of each window's sum into dst.
template <typename RowSum, typename ColumnSum, typename T, typename Finish>
void RunningBox(ConstView<T> src, PlaneView<T> dst, int r, Finish finish) {
  // The row sums have a plane of their own and src is not read after the first loop, which is what
  // lets src and dst be the same plane.
  Plane<RowSum> rows(src.size());
  for (int y = 0; y < src.height; ++y) {
    const std::span<const T> in = src.row(y);
    const std::span<RowSum> out = rows.row(y);
    RunningLine<RowSum>(
        src.width, r, [&](int x) { return in[x]; }, [&](int x, RowSum sum) { out[x] = sum; });
  }
  for (int x = 0; x < src.width; ++x) {
    RunningLine<ColumnSum>(
        src.height, r, [&](int y) { return rows.at(x, y); },
        [&](int y, ColumnSum sum) { dst.at(x, y) = finish(sum); });
  }
}

// The comparison is strict: radius 5 makes a window of 11 and needs at least 12 pixels each way.
bool WindowFits(Size size, int r) { return 2 * r + 1 < size.width && 2 * r + 1 < size.height; }

using Vec3f = geometry::Vec3<float>;

Vec3f At(const std::array<Plane<float>, 3>& planes, int x, int y) {
  return {planes[0].at(x, y), planes[1].at(x, y), planes[2].at(x, y)};
}

// The weighted median at (x, y): nothing where the test finds the guide flat.
std::optional<uint8_t> WeightedMedianAt(const GuideStatistics& s, ConstView8 input, int x, int y,
                                        int r, float epsilon, bool flatTest) {
  const auto sigma = [&](int i) { return s.covariance[i].at(x, y); };
  // Entries 0, 3 and 5 are the variances of the three channels. The test comes before epsilon is
  // added, so the threshold does not depend on it.
  if (flatTest && sigma(0) + sigma(3) + sigma(5) < kFlatGuide) return std::nullopt;
  // The six stored entries are mirrored into a symmetric matrix. Epsilon keeps it invertible where
  // the window has one colour or the channels vary together, as in a grey picture.
  const geometry::Mat3f covariance = {{sigma(0) + epsilon, sigma(1), sigma(2), sigma(1),
                                       sigma(3) + epsilon, sigma(4), sigma(2), sigma(4),
                                       sigma(5) + epsilon}};
  const Vec3f mean = At(s.means, x, y), centre = At(s.channels, x, y);
  // This vector depends on the centre pixel alone, so one inverse serves the whole window and each
  // neighbour costs one dot product.
  const Vec3f u = Matrix3f_Inverse(covariance) *
                  Vec3f{centre[0] - mean[0], centre[1] - mean[1], centre[2] - mean[2]};
  const float side = static_cast<float>(2 * r + 1);
  // A neighbour of the mean colour weighs 3 / norm, or 1 / 121 at radius 5. Deviations from the
  // mean cancel over the window, so the weights add up to about 1 and one half marks the median.
  // This holds only if the means were taken over the same window.
  const float norm = 3 * side * side;

  std::array<float, kBins> histogram{};
  // These reads are not clamped: the caller keeps (x, y) at least r pixels away from every edge.
  for (int v = y - r; v <= y + r; ++v) {
    for (int w = x - r; w <= x + r; ++w) {
      const Vec3f q = At(s.channels, w, v);
      const float weight =
          (3 + u[0] * (q[0] - mean[0]) + u[1] * (q[1] - mean[1]) + u[2] * (q[2] - mean[2])) / norm;
      histogram[input.at(w, v) / 2] += weight;
    }
  }
  // Counts down from the largest disparity. Disparities 100 and 101 share bin 50, which returns
  // 101, so a median is odd and at least 1; GuidedMedian_ContextWide relies on its never being 0.
  float reached = 0;
  for (int k = kBins - 1; k > 0; --k) {
    reached += histogram[k];
    if (reached >= 0.5f) return static_cast<uint8_t>(2 * k + 1);
  }
  return uint8_t{1};  // Also where negative weights keep the sum below one half.
}

// BoxMean_F64 writes nothing when the window does not fit, and the result would then hold no
// means. Callers therefore check WindowFits before they get here.
Plane<double> BoxMeanOf(ConstView<double> src, int r) {
  Plane<double> mean(src.size());
  BoxMean_F64(src, mean, r);
  return mean;
}

// What a colour-guided filter of radius r keeps of the guide for any input.
struct GuidedFilterBasis {
  std::array<Plane<double>, 3> channels;
  std::array<Plane<double>, 3> means;
  Plane<geometry::Mat3d> inverses;  // Of the covariance plus epsilon on its diagonal.
  int r = 0;
};

GuidedFilterBasis GuidedFilterBasis_Compute(ConstView<Triple8> guide, int r, double epsilon) {
  const Size size = guide.size();
  GuidedFilterBasis basis;
  basis.r = r;
  for (int c = 0; c < 3; ++c) {
    basis.channels[c] = Plane<double>(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) basis.channels[c].at(x, y) = guide.at(x, y)[c] / 255.0;
    }
    basis.means[c] = BoxMeanOf(basis.channels[c], r);
  }
  std::array<Plane<double>, 6> products;
  // The upper triangle row by row. The matrix built from s below depends on this order.
  constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int i = 0; i < 6; ++i) {
    Plane<double> product(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        product.at(x, y) =
            basis.channels[kPairs[i][0]].at(x, y) * basis.channels[kPairs[i][1]].at(x, y);
      }
    }
    products[i] = BoxMeanOf(product, r);
  }
  basis.inverses = Plane<geometry::Mat3d>(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      std::array<double, 6> s;
      for (int i = 0; i < 6; ++i) {
        // Covariance as the mean of the product less the product of the means.
        s[i] = products[i].at(x, y) -
               basis.means[kPairs[i][0]].at(x, y) * basis.means[kPairs[i][1]].at(x, y);
      }
      basis.inverses.at(x, y) = Matrix3_Inverse(geometry::Mat3d{
          {s[0] + epsilon, s[1], s[2], s[1], s[3] + epsilon, s[4], s[2], s[4], s[5] + epsilon}});
    }
  }
  return basis;
}

// The guided filter of p on a basis; the result is not clamped.
Plane<double> GuidedFilterOf(const GuidedFilterBasis& basis, ConstView<double> p) {
  // Fits p in each window as a linear function a . I + b of the guide's colour, then averages a
  // and b over the windows that cover a pixel. One call takes eight box means: one of p, three of
  // I_c p, three of a and one of b.
  const Size size = p.size();
  const Plane<double> meanP = BoxMeanOf(p, basis.r);
  std::array<Plane<double>, 3> a;
  for (int c = 0; c < 3; ++c) {
    Plane<double> product(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x)
        product.at(x, y) = basis.channels[c].at(x, y) * p.at(x, y);
    }
    a[c] = BoxMeanOf(product, basis.r);  // The mean of I_c p, turned into a below.
  }
  Plane<double> b(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      geometry::Vec3<double> cov;
      for (int c = 0; c < 3; ++c) {
        cov[c] = a[c].at(x, y) - basis.means[c].at(x, y) * meanP.at(x, y);
      }
      const geometry::Vec3<double> coefficients = basis.inverses.at(x, y) * cov;
      // Where p is 1 all over, the covariances are 0, so a is 0, b is 1 and the filter gives back
      // 1.
      double offset = meanP.at(x, y);
      for (int c = 0; c < 3; ++c) {
        // Overwrites the mean of I_c p, which cov has already taken up for this pixel.
        a[c].at(x, y) = coefficients[c];
        offset -= coefficients[c] * basis.means[c].at(x, y);
      }
      b.at(x, y) = offset;
    }
  }
  for (int c = 0; c < 3; ++c) a[c] = BoxMeanOf(a[c], basis.r);
  Plane<double> q = BoxMeanOf(b, basis.r);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < 3; ++c) q.at(x, y) += a[c].at(x, y) * basis.channels[c].at(x, y);
    }
  }
  return q;
}

}  // namespace

void BoxMean_F32(ConstView<float> src, PlaneView<float> dst, int r) {
  // There is no size check here, unlike in the other two means, so GuideStatistics_Compute gets
  // its means even for a picture smaller than the window.
  const auto area = static_cast<float>((2 * r + 1) * (2 * r + 1));
  RunningBox<float, float>(src, dst, r, [area](float sum) { return sum / area; });
}

void BoxMean_F64(ConstView<double> src, PlaneView<double> dst, int r) {
  if (!WindowFits(src.size(), r)) return;
  const auto area = static_cast<double>((2 * r + 1) * (2 * r + 1));
  RunningBox<float, double>(src, dst, r, [area](double sum) { return sum / area; });
}

void BoxMean_U8(View8 image, int r) {
  if (!WindowFits(image.size(), r)) return;
  // Rounded down, so means can come out one too low: at r = 1 it is 7281, and nine pixels of 255
  // give 2295 * 7281 >> 16 = 254. The product never exceeds 255 * 2^16 and fits 32 bits.
  const uint32_t reciprocal = 65536 / static_cast<uint32_t>((2 * r + 1) * (2 * r + 1));
  RunningBox<uint32_t, uint32_t>(ConstView8(image), image, r, [reciprocal](uint32_t sum) {
    return static_cast<uint8_t>(sum * reciprocal >> 16);
  });
}

void GuidedFilter_ColorF64(ConstView<Triple8> guide, int r, PlaneView<double> p, double epsilon) {
  if (!WindowFits(p.size(), r)) return;
  const GuidedFilterBasis basis = GuidedFilterBasis_Compute(guide, r, epsilon);
  // The filter is finished before p is overwritten, since it reads p again for each channel. Its
  // linear model can overshoot near edges, hence the clamp.
  const Plane<double> q = GuidedFilterOf(basis, p);
  for (int y = 0; y < p.height; ++y) {
    std::ranges::transform(q.row(y), p.rowData(y),
                           [](double v) { return std::clamp(v, 0.0, 1.0); });
  }
}

GuideStatistics GuideStatistics_Compute(ConstView<Triple8> guide, int r) {
  const Size size = guide.size();
  GuideStatistics s;
  for (int c = 0; c < 3; ++c) {
    s.channels[c] = Plane<float>(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        s.channels[c].at(x, y) = static_cast<float>(guide.at(x, y)[c]) / 255;
      }
    }
    s.means[c] = Plane<float>(size);
    BoxMean_F32(s.channels[c], s.means[c], r);
  }
  constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
  for (int i = 0; i < 6; ++i) {
    const int a = kPairs[i][0], b = kPairs[i][1];
    // A reference to the stored plane: product, mean and subtraction all happen in place, which
    // BoxMean_F32 allows.
    Plane<float>& entry = s.covariance[i] = Plane<float>(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        entry.at(x, y) = s.channels[a].at(x, y) * s.channels[b].at(x, y);
      }
    }
    BoxMean_F32(entry, entry, r);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        entry.at(x, y) -= s.means[a].at(x, y) * s.means[b].at(x, y);
      }
    }
  }
  return s;
}

void GuidedMedian_Band(const GuidedRefineJob& job, int firstRow, int endRow) {
  const int r = job.radius;
  // Clipping the rows here lets a caller pass the whole map, as GuidedMedian_ContextWide does, and
  // keeps every window inside it.
  for (int y = std::max(firstRow, r); y < std::min(endRow, job.input.height - r); ++y) {
    for (int x = r; x < job.input.width - r; ++x) {
      const std::optional<uint8_t> median =
          WeightedMedianAt(*job.statistics, job.input, x, y, r, kBandEpsilon, true);
      // A flat pixel keeps what the output held before, so the caller decides beforehand what that
      // is.
      if (median) job.output.at(x, y) = *median;
    }
  }
}

BandRows GuidedRefine_BandRows(int height, int r, int band) {
  const int quarter = height / 4;
  // Height 100 and radius 10 give 10, 30, 50, 70 and 90, four bands of 20 rows. Neighbouring bands
  // share a bound, so no row is done twice or left out.
  const int bounds[5] = {r, quarter + r / 2, height / 2, 3 * quarter - r / 2, height - r};
  // A map lower than its windows has no rows to give.
  const int low = r, high = std::max(r, height - r);
  return {std::clamp(bounds[band], low, high), std::clamp(bounds[band + 1], low, high)};
}

std::unique_ptr<GuidedRefine> GuidedRefine_Create() {
  constexpr int kWorkers = 4;
  PoolPtr pool = ParallelEngine_Create(kWorkers);
  if (!pool) {
    std::puts("[ERROR] Parallel engine init failed!!");
    return nullptr;
  }
  try {
    return std::make_unique<GuidedRefine>(GuidedRefine{std::move(pool)});
  } catch (const std::bad_alloc&) {
    std::puts("[ERROR] mcvColorCvt init failed!!");
    return nullptr;
  }
}

void GuidedRefine_RunBands(GuidedRefine& engine, const GuidedRefineJob& job) {
  constexpr int kBandCount = 4;
  // The bands write separate rows and only read the input and the statistics, so they may run in
  // any order or at once.
  ForTasks(engine.pool.get(), kBandCount, [&](int band) {
    const BandRows rows = GuidedRefine_BandRows(job.input.height, job.radius, band);
    GuidedMedian_Band(job, rows.first, rows.end);
  });
}

void GuidedRefine_Apply(const GuidedRefineJob& job) {
  const std::unique_ptr<GuidedRefine> engine = GuidedRefine_Create();
  if (engine) GuidedRefine_RunBands(*engine, job);
}

void GuidedMedian_Context(ConstView<Triple8> guide, View8 disparity) {
  const int r = kContextRadius;
  // A map as wide as one window has one column of medians.
  if (std::min(disparity.width, disparity.height) < 2 * r + 1) {
    Fill(disparity, 0);
    return;
  }
  const GuideStatistics statistics = GuideStatistics_Compute(guide, r);
  // A separate plane, because later windows must still read the original disparities. Its zeros
  // become the border.
  Plane8 medians = Plane8::Filled(disparity.size(), 0);
  for (int y = r; y < disparity.height - r; ++y) {
    for (int x = r; x < disparity.width - r; ++x) {
      // With the flatness test off there is always a value to dereference.
      medians.at(x, y) = *WeightedMedianAt(statistics, disparity, x, y, r, kContextEpsilon, false);
    }
  }
  Copy(medians.view(), disparity);
}

void GuidedMedian_ContextWide(ConstView<Triple8> guide, View8 disparity) {
  const GuideStatistics statistics = GuideStatistics_Compute(guide, kWideRadius);
  // Zero marks a pixel that the band did not write, as no median is 0.
  Plane8 medians = Plane8::Filled(disparity.size(), 0);
  GuidedMedian_Band({kWideRadius, &statistics, disparity, medians}, 0, disparity.height);
  for (int y = 0; y < disparity.height; ++y) {
    for (int x = 0; x < disparity.width; ++x) {
      if (medians.at(x, y) != 0) disparity.at(x, y) = medians.at(x, y);
    }
  }
}

void GuidedMedian_ContextLevels(ConstView<Triple8> guide, View8 disparity, int levels) {
  const Size size = disparity.size();
  // A map of 640 x 480 gets radius 16, a window of 33 x 33.
  const int r = std::max(size.width, size.height) / kLevelRadiusDivisor;
  levels = std::min(levels, 256);
  if (!WindowFits(size, r) || levels < 2) return;
  for (int y = 0; y < size.height; ++y) {
    // Frees 0 to mean "no level yet" in `chosen`; the loop over the levels starts at 1.
    for (uint8_t& d : disparity.row(y)) d = std::max<uint8_t>(d, 1);
  }
  const GuidedFilterBasis basis = GuidedFilterBasis_Compute(guide, r, kLevelsEpsilon);
  Plane<double> cumulative = Plane<double>::Filled(size, 0), indicator(size);
  Plane8 chosen = Plane8::Filled(size, 0);
  // For 640 x 480 and 64 levels this is 4800 pixels. The choice matters for time: a guided filter
  // takes eight box means, the plain one a single mean.
  const int64_t common = size.area() / levels;  // More pixels than this get the guided filter.
  for (int level = 1; level < levels; ++level) {
    int64_t count = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const bool at = disparity.at(x, y) == level;
        indicator.at(x, y) = at ? 1 : 0;
        count += at;
      }
    }
    // An empty level would add nothing to the sums, so no pixel could cross one half at it.
    if (count == 0) continue;
    const Plane<double> filtered =
        count > common ? GuidedFilterOf(basis, indicator) : BoxMeanOf(indicator, r);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        cumulative.at(x, y) += filtered.at(x, y);
        // Only the first crossing counts, since guided values can be negative and let the sum fall
        // again. The map itself stays unchanged until all levels are done, because each indicator
        // is made from it.
        if (chosen.at(x, y) == 0 && cumulative.at(x, y) > 0.5) {
          chosen.at(x, y) = static_cast<uint8_t>(level);
        }
      }
    }
  }
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // A pixel whose sum never passes one half, for instance amid disparities of `levels` or
      // more, keeps its own.
      if (chosen.at(x, y) != 0) disparity.at(x, y) = chosen.at(x, y);
    }
  }
}

}  // namespace nimbrel::stereo
