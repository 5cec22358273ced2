#include "image/kernels/phase_filter.h"

#include "base/numeric.h"

namespace nimbrel::image {
namespace {

// The weights, out of 512, of a sample and of one of its neighbours.
struct Phase {
  int own;
  int neighbour;
  int offset;  // Where that neighbour lies.

  constexpr int Mix(int sample, int other) const { return own * sample + neighbour * other; }
};

constexpr int kPhaseBits = 9;
constexpr Phase kSharpening{605, -93, -1};
constexpr Phase kInterpolating{162, 350, +1};

int Wrap(int i, int count) { return (i + count) % count; }

// Source row y filtered by `vertical`, into kScale output samples for each of its own.
template <int kScale>
void FilterRow(ConstView8 src, int y, Phase vertical, uint8_t* __restrict out) {
  const uint8_t* const own = src.rowData(y);
  const uint8_t* const other = src.rowData(Wrap(y + vertical.offset, src.height));
  const auto column = [=](ptrdiff_t x) { return vertical.Mix(own[x], other[x]); };
  const auto write = [=](ptrdiff_t left, ptrdiff_t x, ptrdiff_t right) {
    const auto level = [](int sum) { return Saturate<uint8_t>(sum >> 2 * kPhaseBits); };
    out[kScale * x] = level(kSharpening.Mix(column(x), column(left)));
    if (kScale == 2) out[kScale * x + 1] = level(kInterpolating.Mix(column(x), column(right)));
  };
  const int last = src.width - 1;
  for (int x : {0, last}) write(Wrap(x - 1, src.width), x, Wrap(x + 1, src.width));
  for (ptrdiff_t x = 1; x < last; ++x) write(x - 1, x, x + 1);
}

}  // namespace

void UpScale2xPhase_Plane8(ConstView8 src, View8 dst, Rows rows) {
  assert(dst.size() == src.size() * 2);
  if (src.empty()) return;
  for (int y : rows) {
    FilterRow<2>(src, y / 2, y % 2 == 0 ? kSharpening : kInterpolating, dst.rowData(y));
  }
}

void PhaseFilter_Plane8(ConstView8 src, View8 dst, Rows rows) {
  assert(dst.size() == src.size());
  if (src.empty()) return;
  for (int y : rows) FilterRow<1>(src, y, kSharpening, dst.rowData(y));
}

}  // namespace nimbrel::image
