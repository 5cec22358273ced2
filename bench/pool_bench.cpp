// What it costs to hand bands to a pool, apart from the work in them.
#include <benchmark/benchmark.h>

#include "parallel/bands.h"
#include "support/pools.h"

namespace nimbrel {
namespace {

void EmptyBands(benchmark::State& state) {
  const int bands = static_cast<int>(state.range(0));
  for ([[maybe_unused]] auto _ : state) ForBands(test::SharedPool(), bands, 1080, [](Rows) {});
}
BENCHMARK(EmptyBands)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace nimbrel
