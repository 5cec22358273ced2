/*
 * Does the guided filter's arithmetic pixel by pixel, and moves pictures into separate planes and
 * back. Products are averaged elsewhere; here the averages become covariances, the guide's matrix
 * is inverted, and slopes and offset follow from it, in that order. Several steps replace one of
 * their inputs, so a plane can change its meaning from one call to the next.
 */
#include "render/guided/plane_algebra.h"

#include <cmath>

#include "image/image_record.h"
#include "image/kernels/interleave.h"
#include "image/kernels/map_pixels.h"
#include "render/guided/box_mean.h"

namespace nimbrel::render {
namespace {

// `dst` may also be among the sources, as in several calls below, because a result depends on the
// sources at its own pixel.
template <typename Rule, typename Out, typename... In>
void Map(ParallelEngine* pool, Rule rule, Plane<Out>& dst, const Plane<In>&... sources) {
  image::MapPixels(pool, kGuidedBands, rule, dst.view(), sources.view()...);
}

// The comparison is false for a value that is not a number as well, which then gives 1.
float GuardedReciprocal(float determinant) {
  constexpr float kSmallest = 1e-6f;
  return std::abs(determinant) > kSmallest ? 1.0f / determinant : 1.0f;
}

// Inverts symmetric matrices, given as their upper triangles, by cofactors and determinant. The
// six cofactors are complete before the first store, since the rows are overwritten in place. For
// a diagonal of 2, 4 and 5 the diagonal cofactors are 20, 10 and 8 and the determinant is 40,
// which gives 0.5, 0.25 and 0.2.
void Invert3Row(float* __restrict a00, float* __restrict a01, float* __restrict a02,
                float* __restrict a11, float* __restrict a12, float* __restrict a22, int width) {
  for (int x = 0; x < width; ++x) {
    const float c00 = a11[x] * a22[x] - a12[x] * a12[x];
    const float c01 = a02[x] * a12[x] - a01[x] * a22[x];
    const float c02 = a01[x] * a12[x] - a02[x] * a11[x];
    const float c11 = a00[x] * a22[x] - a02[x] * a02[x];
    const float c12 = a01[x] * a02[x] - a00[x] * a12[x];
    const float c22 = a00[x] * a11[x] - a01[x] * a01[x];
    const float scale = GuardedReciprocal(a02[x] * c02 + (a00[x] * c00 + a01[x] * c01));
    a00[x] = c00 * scale;
    a01[x] = c01 * scale;
    a02[x] = c02 * scale;
    a11[x] = c11 * scale;
    a12[x] = c12 * scale;
    a22[x] = c22 * scale;
  }
}

}  // namespace

void GuidedFilter_ImportPlanes(ParallelEngine* pool, const ImageRecord& image,
                               std::span<Plane8> planes) {
  const ConstView8 pixels = image::PlaneOf(image, 0);
  // The number of planes decides, not the format, so the caller has to make them agree.
  if (planes.size() == 1) return Copy(pixels, planes[0].view());
  ForBands(pool, kGuidedBands, image.height, [&](Rows rows) {
    for (int y : rows) {
      const auto row = [&](int c) { return planes[c].row(y).data(); };
      image::Deinterleave<3>(pixels.rowData(y), {row(0), row(1), row(2)}, image.width);
    }
  });
}

void GuidedFilter_ExportPlanes(ParallelEngine* pool, std::span<const Plane8> planes,
                               const ImageRecord& image) {
  const View8 pixels = image::PlaneOf(image, 0);
  if (planes.size() == 1) return Copy(planes[0].view(), pixels);
  ForBands(pool, kGuidedBands, image.height, [&](Rows rows) {
    for (int y : rows) {
      const auto row = [&](int c) { return planes[c].row(y).data(); };
      image::Interleave<3>({row(0), row(1), row(2)}, pixels.rowData(y), image.width);
    }
  });
}

void GuidedFilter_StoreGray(ParallelEngine* pool, const FloatPlane& values, Plane8& levels) {
  // The limits come before the cast, because converting a float beyond the range of int is
  // undefined. 127.9 becomes 127.
  const auto level = [](float v) { return static_cast<int>(v > 0 ? std::min(v, 255.0f) : 0.0f); };
  Map(pool, level, levels, values);
}

void GuidedFilter_ProductU8(ParallelEngine* pool, const Plane8& a, const Plane8& b,
                            Plane<uint16_t>& product) {
  // The largest product is 255 * 255 = 65025, which fits 16 bits.
  Map(
      pool, [](uint8_t p, uint8_t q) { return p * q; }, product, a, b);
}

void GuidedFilter_Covariance(ParallelEngine* pool, const FloatPlane& meanA, const FloatPlane& meanB,
                             FloatPlane& moment) {
  // For levels 0 and 100 paired with 0 and 50, the mean product is 2500 and the means are 50 and
  // 25, so 1250 remains.
  Map(
      pool, [](float ab, float a, float b) { return ab - a * b; }, moment, moment, meanA, meanB);
}

void GuidedFilter_VariancePlusEps(ParallelEngine* pool, const FloatPlane& mean, float eps,
                                  FloatPlane& moment) {
  Map(
      pool, [eps](float aa, float a) { return (eps + aa) - a * a; }, moment, moment, mean);
}

void GuidedFilter_Invert(ParallelEngine* pool, std::span<FloatPlane> pairs) {
  if (pairs.size() == 1) {
    return Map(
        pool, [](float value) { return GuardedReciprocal(value); }, pairs[0], pairs[0]);
  }
  ForBands(pool, kGuidedBands, pairs[0].height(), [&](Rows rows) {
    for (int y : rows) {
      const auto row = [&](int k) { return pairs[k].row(y).data(); };
      // These are the pairs 00, 01, 02, 11, 12 and 22, as GuidedFilter_PairIndex numbers them.
      Invert3Row(row(0), row(1), row(2), row(3), row(4), row(5), pairs[0].width());
    }
  });
}

void GuidedFilter_CoefA(ParallelEngine* pool, std::span<const FloatPlane> covariances,
                        std::span<const FloatPlane> inverse, std::span<FloatPlane> slopes) {
  if (slopes.size() == 1) {
    return Map(
        pool, [](float c, float w) { return c * w; }, slopes[0], covariances[0], inverse[0]);
  }
  const auto dot = [](float c0, float c1, float c2, float w0, float w1, float w2) {
    return c0 * w0 + c1 * w1 + c2 * w2;
  };
  // Every pass reads all three covariances, so `slopes` must not share planes with them.
  for (int i = 0; i < 3; ++i) {
    Map(pool, dot, slopes[i], covariances[0], covariances[1], covariances[2],
        inverse[GuidedFilter_PairIndex(i, 0, 3)], inverse[GuidedFilter_PairIndex(i, 1, 3)],
        inverse[GuidedFilter_PairIndex(i, 2, 3)]);
  }
}

void GuidedFilter_CoefB(ParallelEngine* pool, std::span<const FloatPlane> slopes,
                        std::span<const FloatPlane> guideMeans, FloatPlane& offset) {
  const auto subtract = [](float b, float a, float mean) { return b - a * mean; };
  for (size_t g = 0; g < slopes.size(); ++g) {
    // An input mean of 120, a slope of 0.5 and a guide mean of 100 leave an offset of 70.
    Map(pool, subtract, offset, offset, slopes[g], guideMeans[g]);
  }
}

void GuidedFilter_Output(ParallelEngine* pool, const FloatPlane& slope, const Plane8& guide,
                         FloatPlane& output) {
  // `output` has to hold the mean offset before the first channel is added. With offset 70 and
  // slope 0.5, level 140 gives 140.
  const auto add = [](float q, float a, uint8_t level) { return q + a * level; };
  Map(pool, add, output, output, slope, guide);
}

}  // namespace nimbrel::render
