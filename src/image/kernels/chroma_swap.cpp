/*
 * Swaps the two bytes of each pair independently of its neighbours, so the split into bands cannot
 * change the result.
 */
#include "image/kernels/chroma_swap.h"

#include <utility>

namespace nimbrel::image {

void Chroma_SwapPairs(ParallelEngine* pool, int bands, PlaneView<Pair8> chroma) {
  ForBands(pool, bands, chroma.height, [&](Rows rows) {
    for (int y : rows) {
      for (Pair8& pair : chroma.row(y)) std::swap(pair[0], pair[1]);
    }
  });
}

}  // namespace nimbrel::image
