#include "disparity/refine/domain_transform.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <numeric>

#include "base/buffer.h"
#include "base/numeric.h"
#include "image/kernels/rotate.h"

namespace nimbrel::disparity {
namespace {

constexpr int kBands = 8;
constexpr int kReciprocalBits = 15;

constexpr auto kRecipQ15Table = [] {
  std::array<uint32_t, 101> table;
  for (size_t n = 0; n < table.size(); ++n) {
    table[n] = (1U << kReciprocalBits) / std::max<size_t>(n, 1);
  }
  return table;
}();

uint8_t Mean(uint32_t sum, uint32_t count) {
  if (count >= kRecipQ15Table.size()) return (sum + count / 2) / count;
  return kRecipQ15Table[count] * sum >> kReciprocalBits;
}

// Each iteration has half the reach of the one before, and together they have that of sigmaS.
int BoxRadius(const DomainTransformSettings& settings, int iteration) {
  constexpr float kRoot3 = std::numbers::sqrt3_v<float>;
  const float sigma = settings.sigmaS * kRoot3 * std::ldexp(1.0F, settings.iterations - iteration) /
                      std::sqrt(std::ldexp(1.0F, 2 * settings.iterations) - 1);
  return Saturate<uint16_t>(kRoot3 * sigma + 0.5F);
}

// Averages a row over windows of one radius in the domain, where neighbours lie 1 + stretch times
// their difference in the guide apart. The pixels are laid out at their coordinates and totalled,
// which makes a window the difference of two totals and leaves no branch to mispredict.
class RowAverager {
 public:
  RowAverager(int width, int radius, int stretch)
      : radius_(radius),
        stretch_(std::min(stretch, radius)),
        coordinates_(width),
        totals_(Size{width + 2, radius + 1}.area()) {}

  // `out` may be `in`.
  void Run(const uint8_t* guide, const uint8_t* in, uint8_t* out) {
    const int width = static_cast<int>(coordinates_.size());
    const int radius = radius_;
    int32_t* const coordinates = coordinates_.data();
    uint64_t* const totals = totals_.data();

    MeasureRow(guide, coordinates, width, radius, stretch_);
    const int end = coordinates[width - 1] + radius + 1;
    std::fill_n(totals, end, 0);
    for (int x = 0; x < width; ++x) totals[coordinates[x]] = kOnePixel + in[x];
    std::exclusive_scan(totals, totals + end, totals, uint64_t{0});
    for (int x = 0; x < width; ++x) {
      const uint64_t window = totals[coordinates[x] + radius] - totals[coordinates[x] - radius];
      out[x] = Mean(window % kOnePixel, window / kOnePixel);
    }
  }

 private:
  // A total counts pixels in its upper half and sums their values in its lower half.
  static constexpr uint64_t kOnePixel = uint64_t{1} << 32;

  // No window crosses a gap wider than its radius, so wider gaps are cut down to keep rows short.
  static void MeasureRow(const uint8_t* guide, int32_t* __restrict coordinates, int width,
                         int radius, int stretch) {
    coordinates[0] = radius;
    for (int x = 1; x < width; ++x) {
      coordinates[x] = 1 + std::min(stretch * AbsDiff(guide[x], guide[x - 1]), radius);
    }
    std::inclusive_scan(coordinates, coordinates + width, coordinates);
  }

  int radius_;
  int stretch_;
  Buffer<int32_t> coordinates_;
  Buffer<uint64_t> totals_;
};

void DomainTransform_BoxPass(ParallelEngine* pool, ConstView8 guide, ConstView8 src, View8 dst,
                             int radius, int stretch) {
  ForBands(pool, kBands, src.height, [&](Rows rows) {
    RowAverager averager(src.width, radius, stretch);
    for (int y : rows) averager.Run(guide.rowData(y), src.rowData(y), dst.rowData(y));
  });
}

// The image is its own guide in every iteration, so it is written only at the very end.
void DomainTransform_Run(ParallelEngine* pool, View8 plane, const DomainTransformSettings& settings,
                         int stretch) {
  Plane8 across(plane.size());
  Plane8 down(plane.size().transposed());
  Plane8 guideDown(down.size());
  image::Transpose(plane, guideDown.view());
  for (int i = 1; i <= settings.iterations; ++i) {
    const int radius = BoxRadius(settings, i);
    DomainTransform_BoxPass(pool, plane, i == 1 ? plane : across.view(), across, radius, stretch);
    image::Transpose(across, down.view());
    DomainTransform_BoxPass(pool, guideDown, down, down, radius, stretch);
    image::Transpose(down, i == settings.iterations ? plane : across.view());
  }
}

}  // namespace

Status DomainTransform_Filter(ParallelEngine* pool, View8 image,
                              const DomainTransformSettings& settings) {
  const float ratio = settings.sigmaS / settings.sigmaR;
  const auto stretch = Saturate<uint16_t>(ratio);
  if (ratio != stretch) return Status::kInvalidArgument;
  if (!image.empty()) DomainTransform_Run(pool, image, settings, stretch);
  return Status::kOk;
}

}  // namespace nimbrel::disparity
