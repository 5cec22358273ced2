#include "image/kernels/blend.h"

#include "image/kernels/map_pixels.h"

namespace nimbrel::image {
namespace {

void BlendPairRow(const uint8_t* a, const uint8_t* b, const uint8_t* weights, uint8_t* out,
                  int pairs) {
  for (int x = 0; x < pairs; ++x) {
    const uint8_t first = BlendSamples(a[2 * x], b[2 * x], weights[2 * x]);
    const uint8_t second = BlendSamples(a[2 * x + 1], b[2 * x + 1], weights[2 * x]);
    out[2 * x] = first;
    out[2 * x + 1] = second;
  }
}

}  // namespace

void Blend_WeightMap(ParallelEngine* pool, int bands, ConstView8 a, ConstView8 b, ConstView8 weight,
                     View8 dst) {
  const auto blend = [](uint8_t u, uint8_t v, uint8_t w) { return BlendSamples(u, v, w); };
  MapPixels(pool, bands, blend, dst, a, b, weight);
}

void Blend_WeightMapVU(ParallelEngine* pool, int bands, ConstView<Pair8> a, ConstView<Pair8> b,
                       ConstView8 weight, PlaneView<Pair8> dst) {
  ForBands(pool, bands, dst.height, [&](Rows rows) {
    for (int y : rows) {
      BlendPairRow(a.As<uint8_t>().rowData(y), b.As<uint8_t>().rowData(y), weight.rowData(2 * y),
                   dst.As<uint8_t>().rowData(y), dst.width);
    }
  });
}

}  // namespace nimbrel::image
