// The loop of every kernel whose result at a pixel depends on that pixel alone.
#pragma once

#include "base/plane.h"
#include "parallel/bands.h"

namespace nimbrel::image {

// Everything is passed by value so that stores to `out` cannot alias it.
template <typename Rule, typename Out, typename... In>
void MapRow(Rule rule, int count, Out* out, const In*... in) {
  for (int x = 0; x < count; ++x) out[x] = rule(in[x]...);
}

// dst(x, y) = rule(sources(x, y)...) for every pixel of `dst`, which may be one of the sources.
template <typename Rule, typename Out, typename... In>
void MapPixels(ParallelEngine* pool, int bands, Rule rule, PlaneView<Out> dst,
               PlaneView<In>... sources) {
  ForBands(pool, bands, dst.height, [&](Rows rows) {
    for (int y : rows) MapRow(rule, dst.width, dst.rowData(y), sources.rowData(y)...);
  });
}

}  // namespace nimbrel::image
