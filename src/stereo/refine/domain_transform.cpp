/*
 * Smooths pictures with box filters whose reach is measured along coordinates instead of pixels.
 * DomainOf derives these coordinates once from the unsmoothed guide, and Smooth then alternates
 * between rows and columns with shrinking radii. Each pass writes its result transposed, so the
 * same row filter serves both directions and the second pass of a pair brings the picture back
 * upright.
 */
#include "stereo/refine/domain_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/numeric.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

// A sum of n samples times 2^15 / n is at most 65535 * 2^15, which still fits 32 unsigned bits.
constexpr int kReciprocalBits = 15;

// By the number of samples in a box, which coordinates at least 1 apart keep within its length.
constexpr auto kReciprocals = [] {
  std::array<uint32_t, 2 * kMaxDomainRadius + 1> table{};
  // Rounded down: three samples of 100 give 300 * 10922 >> 15 = 99.
  for (size_t n = 0; n < table.size(); ++n)
    table[n] = (1 << kReciprocalBits) / std::max<size_t>(n, 1);
  return table;
}();

// Filters one channel of one row.
void BoxRow(const DomainTransformJob& job, int y, int channel, int channels) {
  const uint16_t* const in = job.src.rowData(y) + channel;
  const int32_t* const coordinates = job.coordinates.rowData(y);
  const int width = job.coordinates.width;
  const int radius = job.radius;
  const PlaneView<uint16_t> dst = job.dst;
  int begin = 0;
  int end = 0;
  uint32_t sum = 0;
  for (int x = 0; x < width; ++x) {
    const int centre = coordinates[x];
    for (; end < width && coordinates[end] < centre + radius; ++end) sum += in[end * channels];
    // Needs no bound: it stops at x at the latest, whose own coordinate lies in the box.
    for (; coordinates[begin] < centre - radius; ++begin) sum -= in[begin * channels];
    dst.at(y * channels + channel, x) = (sum * kReciprocals[end - begin]) >> kReciprocalBits;
  }
}

int Difference(uint8_t a, uint8_t b) { return std::abs(a - b); }

int Difference(Triple8 a, Triple8 b) {
  return std::max({Difference(a[0], b[0]), Difference(a[1], b[1]), Difference(a[2], b[2])});
}

// Where each pixel lies along its row and, stored transposed, along its column.
struct Domain {
  Plane<int32_t> rows;
  Plane<int32_t> columns;
};

template <typename Pixel>
Domain DomainOf(ConstView<Pixel> guide, SmoothSettings settings, MemoryContext context) {
  // No box spans a step of the largest radius, so a larger factor would change nothing.
  const int factor =
      std::clamp(Saturate<int>(settings.sigmaSpatial / settings.sigmaRange), 0, kMaxDomainRadius);
  // The 1 keeps coordinates rising even where pixels are equal. With a factor of 2, levels 3 apart
  // lie 3 * 2 + 1 = 7 apart; the largest step, 255 * 100 + 1, leaves room in 32 bits for rows of
  // over 80000 pixels.
  const auto step = [factor](Pixel a, Pixel b) { return Difference(a, b) * factor + 1; };

  Domain domain{Plane<int32_t>(guide.size(), context),
                Plane<int32_t>(guide.size().transposed(), context)};
  const PlaneView<int32_t> rows = domain.rows;
  const PlaneView<int32_t> columns = domain.columns;
  for (int y = 0; y < guide.height; ++y) {
    for (int x = 0; x < guide.width; ++x) {
      const Pixel here = guide.at(x, y);
      rows.at(x, y) = x == 0 ? 1 : rows.at(x - 1, y) + step(here, guide.at(x - 1, y));
      columns.at(y, x) = y == 0 ? 1 : columns.at(y - 1, x) + step(here, guide.at(x, y - 1));
    }
  }
  return domain;
}

// The radii halve from pass to pass, and their variances add up to that of the whole filter.
int RadiusOf(SmoothSettings settings, int passesLeft) {
  using std::numbers::sqrt3;
  // For a spatial sigma of 10 and 3 iterations the radii are 30 * 4 / sqrt(63) = 15.1, then 7.6
  // and 3.8, before rounding. Without iterations the divisor would be 0, but Smooth then does not
  // call this.
  const float sigma = settings.sigmaSpatial * sqrt3 * std::ldexp(1.0f, passesLeft) /
                      std::sqrt(std::pow(4.0f, static_cast<float>(settings.iterations)) - 1.0);
  return std::min(Saturate<int>(sigma * sqrt3 + 0.5), kMaxDomainRadius);
}

void Smooth(const Domain& domain, PlaneView<uint16_t> image, int channels, SmoothSettings settings,
            MemoryContext context) {
  const Size size = domain.rows.size();
  Plane<uint16_t> transposed({size.height * channels, size.width}, context);
  for (int passesLeft = settings.iterations - 1; passesLeft >= 0; --passesLeft) {
    const int radius = RadiusOf(settings, passesLeft);
    // Later radii are no larger, so the image already holds the final result.
    if (radius < 1) return;  // An empty box has no mean.
    DomainTransform_BoxRowsMulti({image, transposed, domain.rows, radius, 0, size.height},
                                 channels);
    DomainTransform_BoxRowsMulti({transposed, image, domain.columns, radius, 0, size.width},
                                 channels);
  }
}

}  // namespace

void DomainTransform_BoxRows(const DomainTransformJob& job) {
  // Each row writes only its own column of `dst`, so disjoint ranges of rows do not touch each
  // other's output.
  for (int y = job.firstRow; y < job.endRow; ++y) BoxRow(job, y, 0, 1);
}

void DomainTransform_BoxRowsMulti(const DomainTransformJob& job, int channels) {
  if (channels == 1) return DomainTransform_BoxRows(job);
  for (int y = job.firstRow; y < job.endRow; ++y) {
    for (int channel = 0; channel < channels; ++channel) BoxRow(job, y, channel, channels);
  }
}

void DisparitySmooth(View8 map, SmoothSettings settings, MemoryContext context) {
  if (map.empty()) return;
  IfMemoryAllows([&] {
    Plane<uint16_t> work(map.size(), context);
    for (int y = 0; y < map.height; ++y) std::ranges::copy(map.row(y), work.row(y).begin());
    Smooth(DomainOf<uint8_t>(map, settings, context), work, 1, settings, context);
    // A mean does not exceed the largest sample, so the values still fit a byte.
    for (int y = 0; y < map.height; ++y) std::ranges::copy(work.row(y), map.rowData(y));
  });
}

void DomainTransform_SmoothGuided(ConstView<Triple8> guide, PlaneView<uint16_t> image, int channels,
                                  SmoothSettings settings) {
  if (guide.empty()) return;
  // `image` needs the height of the guide and `channels` times its width.
  Smooth(DomainOf(guide, settings, kDefaultHeap), image, channels, settings, kDefaultHeap);
}

}  // namespace nimbrel::stereo
