/*
 * Both kernels mix a sample with one neighbour, first down the column and then across the row, and
 * keep full precision until Level removes the scale of both directions at once. The one for equal
 * sizes computes the column sums as it goes, while the doubling one stores a row of them for its
 * two channels to pick from.
 */
#include "image/kernels/phase_filter.h"

#include <cassert>

#include "base/buffer.h"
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
// Each pair of weights adds up to 512, so a flat area keeps its level: 605 - 93 = 162 + 350 = 512.
constexpr Phase kSharpening{605, -93, -1};
constexpr Phase kInterpolating{162, 350, +1};

// Both directions' weights.
uint8_t Level(int sum) { return Saturate<uint8_t>(sum >> 2 * kPhaseBits); }

// The remainder of a negative number is negative in C++, hence the added count: -1 of 8 becomes 7.
// `i` must be at least -count, and `count` not 0.
int Wrap(int i, int count) { return (i + count) % count; }

}  // namespace

void PhaseFilter_Plane8(ConstView8 src, View8 dst, Rows rows) {
  assert(dst.size() == src.size());
  if (src.empty()) return;
  for (int y : rows) {
    const uint8_t* const own = src.rowData(y);
    const uint8_t* const other = src.rowData(Wrap(y + kSharpening.offset, src.height));
    const auto column = [=](ptrdiff_t x) { return kSharpening.Mix(own[x], other[x]); };
    uint8_t* __restrict const out = dst.rowData(y);
    const int last = src.width - 1;
    // Only the first column wraps, so it is kept out of the loop.
    out[0] = Level(kSharpening.Mix(column(0), column(last)));
    for (ptrdiff_t x = 1; x <= last; ++x) out[x] = Level(kSharpening.Mix(column(x), column(x - 1)));
  }
}

void UpScale2xPhase_VU(ConstView8 src, View8 dst, uint8_t fill, Rows rows) {
  assert(dst.size() == src.size() * 2 && src.width >= 2);
  const Buffer<uint8_t> fillRow(src.width, fill);
  // The sums need more than 16 bits and a sign: they run from -93 * 255 = -23715 to 605 * 255 =
  // 154275.
  Buffer<int32_t> columns(src.width);

  for (int y : rows) {
    const int r = y / 2;
    const Phase& vertical = y % 2 == 0 ? kSharpening : kInterpolating;
    const int other = r + vertical.offset;
    const uint8_t* const own = src.rowData(r);
    const uint8_t* const beside =
        other >= 0 && other < src.height ? src.rowData(other) : fillRow.data();
    for (int x = 0; x < src.width; ++x) columns[x] = vertical.Mix(own[x], beside[x]);

    // Output sample j of a channel takes the channel's sample j / 2, one of `count`.
    uint8_t* const out = dst.rowData(y);
    for (int channel = 0; channel < 2; ++channel) {
      // Of 5 columns, channel 0 has 3 and channel 1 has 2. With a single column channel 1 would
      // have none, and Wrap would divide by zero.
      const int count = (src.width - channel + 1) / 2;
      const auto sample = [&](int i) { return columns[2 * Wrap(i, count) + channel]; };
      for (int j = 0; 2 * j + channel < dst.width; ++j) {
        const Phase& across = j % 2 == 0 ? kSharpening : kInterpolating;
        out[2 * j + channel] = Level(across.Mix(sample(j / 2), sample(j / 2 + across.offset)));
      }
    }
  }
}

}  // namespace nimbrel::image
