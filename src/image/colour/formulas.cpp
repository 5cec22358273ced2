/*
 * Does the arithmetic that turns runs of separate channels into other channels: plain copies, RGB
 * to YUV and YUV to RGB, each in several variants whose results differ slightly. The integer
 * variants share their loops and differ in the ChromaScale or the Terms type they pass in. From
 * RGB, they finish the luma first and derive chroma from the stored luma bytes. Vector loops take
 * whole blocks and a scalar loop takes what is left, so a change to integer or fixed-point
 * arithmetic has to be made in both. No state is kept between calls.
 */
#include "image/colour/formulas.h"

#include <algorithm>
#include <cmath>

#include "base/numeric.h"
#include "base/simd.h"

namespace nimbrel::image::formula {
namespace {

// The integer forms keep every intermediate within 16 bits, and are written once for a single
// value and for a vector of eight.
using Lanes = cv::v_int16x8;
// Sixteen pixels for each vector step, which means eight chroma pairs.
constexpr int kBlock = cv::v_uint8x16::nlanes;

int Times(int value, int factor) { return value * factor; }
int Plus(int value, int term) { return value + term; }
// Only the low 16 bits of a product survive, so factors must keep it in range. The largest
// magnitude used here is 91 * 255 = 23205, below the limit of 32767.
Lanes Times(Lanes value, int factor) { return cv::v_mul_wrap(value, cv::v_setall_s16(factor)); }
Lanes Plus(Lanes value, int term) { return value + cv::v_setall_s16(term); }

Lanes LoadEight(const uint8_t* bytes) { return cv::v_reinterpret_as_s16(cv::v_load_expand(bytes)); }

// Every second byte of sixteen.
Lanes LoadEven(const uint8_t* bytes) {
  // The mask keeps the low byte of each 16-bit lane, which on a little-endian processor is the
  // byte at the even address.
  return cv::v_reinterpret_as_s16(cv::v_load(bytes)) & cv::v_setall_s16(0xFF);
}

// A colour difference as stored chroma: difference * factor / 2^bits, rounded down.
struct ChromaScale {
  int factor;
  int bits;

  template <typename T>
  T operator()(T difference) const {
    // The shift also rounds negative values down: with {9, 4} a difference of -3 gives -27 >> 4 =
    // -2, stored as 126. The result is not clamped here, so callers have to saturate it.
    return Plus(Times(difference, factor) >> bits, kNeutralChroma);
  }
};

// Factors of 0.5625 and about 0.711. Pure blue has luma 27, so its U is (228 * 9 >> 4) + 128 =
// 256, which saturates to 255.
constexpr ChromaScale kScaleU{9, 4};
constexpr ChromaScale kScaleV{91, 7};

// The weights add up to 64, so white sums to 16320, which fits 16 bits, and comes back as 255. R,
// G, B of 100, 150, 200 give 9000 >> 6 = 140. `luma` must not overlap the inputs.
void IntegerLuma(ConstChannels rgb, uint8_t* __restrict luma, int count) {
  const auto [r, g, b] = rgb;
  for (int x = 0; x < count; ++x) {
    luma[x] = static_cast<uint16_t>(19 * r[x] + 38 * g[x] + 7 * b[x]) >> 6;
  }
}

// Takes colour minus luma at the even pixels only. For a count of 19, the vector loop covers 16
// pixels, the scalar loop one more pair, and the last pixel gets no chroma.
void PairChroma(const uint8_t* colour, const uint8_t* luma, ChromaScale scale, uint8_t* chroma,
                int count) {
  int x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    cv::v_pack_u_store(chroma + x / 2, scale(LoadEven(colour + x) - LoadEven(luma + x)));
  }
  for (; x + 2 <= count; x += 2) chroma[x / 2] = Saturate<uint8_t>(scale(colour[x] - luma[x]));
}

// Blue leads to U and red to V. Both read yuv[0], so the luma has to be complete before PairChroma
// runs.
void IntegerYuv(ConstChannels rgb, Channels yuv, int count, ChromaScale u, ChromaScale v) {
  IntegerLuma(rgb, yuv[0], count);
  if (yuv[1] == nullptr) return;
  PairChroma(rgb[2], yuv[0], u, yuv[1], count);
  PairChroma(rgb[0], yuv[0], v, yuv[2], count);
}

// What a pair's chroma adds to its luma for R, G and B.
struct SeparateTerms {
  template <typename T>
  static std::array<T, 3> Of(T u, T v) {
    // For u = v = 10 the terms are 14, -(3 + 7) = -10 and 17. Green's two parts are rounded down
    // before the sign changes, so its term is never below the exact value.
    return {Times(v, 45) >> 5, Times((Times(u, 11) >> 5) + (Times(v, 23) >> 5), -1),
            Times(u, 57) >> 5};
  }
};

struct RoundedTerms {
  template <typename T>
  static std::array<T, 3> Of(T u, T v) {
    // Adding 16, half of the divisor 32, turns the downward shift into rounding to the nearest.
    // For u = v = 10 the terms are 14, -11 and 18, where SeparateTerms has 14, -10 and 17.
    return {Plus(Times(v, 45), 16) >> 5, Plus(Times(u, -11) + Times(v, -23), 16) >> 5,
            Plus(Times(u, 57), 16) >> 5};
  }
};

// `Terms` sets the rounding; the loops are the same for both types. The sums are saturated only at
// the end, as luma plus term can leave 0 to 255 on either side.
template <typename Terms>
void IntegerRgb(ConstChannels yuv, Channels rgb, int count) {
  const auto [luma, u, v] = yuv;
  int x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    const auto terms = Terms::Of(Plus(LoadEight(u + x / 2), -kNeutralChroma),
                                 Plus(LoadEight(v + x / 2), -kNeutralChroma));
    const Lanes firstLuma = LoadEight(luma + x);
    const Lanes secondLuma = LoadEight(luma + x + kBlock / 2);
    for (int c = 0; c < 3; ++c) {
      Lanes first, second;
      // Doubles each of the eight terms, so that both pixels of a pair get the same one: t0 t0 t1
      // t1 and so on.
      cv::v_zip(terms[c], terms[c], first, second);
      cv::v_store(rgb[c] + x, cv::v_pack_u(firstLuma + first, secondLuma + second));
    }
  }
  for (; x < count; ++x) {
    const auto terms = Terms::Of(u[x / 2] - kNeutralChroma, v[x / 2] - kNeutralChroma);
    for (int c = 0; c < 3; ++c) rgb[c][x] = Saturate<uint8_t>(luma[x] + terms[c]);
  }
}

// The weights of U and V in R, G and B.
constexpr int kPreciseBits = 14;
// In units of 1/16384, one row for each output channel with U before V; 22987 stands for about
// 1.403. They have to fit int16_t, the operand type of the vector product.
constexpr std::array<int16_t, 2> kPreciseWeights[] = {{0, 22987}, {-5636, -11698}, {29049, 0}};

template <typename Real>
uint8_t Truncated(Real value, int offset = 0) {
  // The cast drops the fraction towards zero before the offset is added: -3.7 with an offset of
  // 128 gives 125, whereas adding first would give 124.
  return Saturate<uint8_t>(static_cast<int>(value) + offset);
}

// The floating forms take a row in blocks of eight pixels in single precision, each product and
// sum rounded on its own. The pixels after the last whole block are computed more closely, so a
// value that is a whole number may fall on the other side of it there.
constexpr int kFloatBlock = 8;

// 21 pixels give 16, leaving five for the closer computation.
int WholeBlocks(int count) { return count / kFloatBlock * kFloatBlock; }

}  // namespace

void CopyRgb(ConstChannels in, Channels out, int count) {
  for (int c = 0; c < 3; ++c) std::copy_n(in[c], count, out[c]);
}

void CopyYuv(ConstChannels in, Channels out, int count) {
  std::copy_n(in[0], count, out[0]);
  // Null chroma targets end the copy after the luma; otherwise half as many U and V as pixels are
  // copied, so the odd last pixel has none.
  if (out[1] == nullptr) return;
  for (int c : {1, 2}) std::copy_n(in[c], count / 2, out[c]);
}

void Integer(ConstChannels in, Channels out, int count) {
  IntegerYuv(in, out, count, kScaleU, kScaleV);
}

void IntegerHalfU(ConstChannels in, Channels out, int count) {
  IntegerYuv(in, out, count, {1, 1}, {7, 3});
}

void IntegerWideV(ConstChannels in, Channels out, int count) {
  IntegerYuv(in, out, count, kScaleU, {23, 5});
}

// Unlike the paired forms this has no luma-only path, so U and V must not be null.
void IntegerFullChroma(ConstChannels in, Channels out, int count) {
  const auto [luma, u, v] = out;
  IntegerLuma(in, luma, count);
  for (int x = 0; x < count; ++x) u[x] = Saturate<uint8_t>(kScaleU(in[2][x] - luma[x]));
  for (int x = 0; x < count; ++x) v[x] = Saturate<uint8_t>(kScaleV(in[0][x] - luma[x]));
}

void FloatToYuv(ConstChannels in, Channels out, int count) {
  const auto [r, g, b] = in;
  const auto [luma, u, v] = out;
  const int blocks = WholeBlocks(count);
  for (int x = 0; x < blocks; ++x)
    luma[x] = Truncated(0.299f * r[x] + 0.587f * g[x] + 0.114f * b[x]);
  // In double precision, and the luma rounded to single before it is truncated.
  for (int x = blocks; x < count; ++x)
    luma[x] = Truncated(static_cast<float>(0.299 * r[x] + 0.587 * g[x] + 0.114 * b[x]));
  if (u == nullptr) return;
  // A block has an even number of pixels, so no pair is split between this loop and the next.
  for (int x = 0; x < blocks; x += 2) {
    u[x / 2] = Truncated(-0.1687f * r[x] - 0.3313f * g[x] + 0.5f * b[x], kNeutralChroma);
    v[x / 2] = Truncated(0.5f * r[x] - 0.4187f * g[x] - 0.0813f * b[x], kNeutralChroma);
  }
  for (int x = blocks; x + 2 <= count; x += 2) {
    u[x / 2] = Truncated(-0.1687 * r[x] - 0.3313 * g[x] + 0.5 * b[x], kNeutralChroma);
    v[x / 2] = Truncated(0.5 * r[x] - 0.4187 * g[x] - 0.0813 * b[x], kNeutralChroma);
  }
}

void Separate(ConstChannels in, Channels out, int count) {
  IntegerRgb<SeparateTerms>(in, out, count);
}

void Rounded(ConstChannels in, Channels out, int count) {
  IntegerRgb<RoundedTerms>(in, out, count);
}

void FloatToRgb(ConstChannels in, Channels out, int count) {
  const auto [luma, u, v] = in;
  const auto [r, g, b] = out;
  const int blocks = WholeBlocks(count);
  for (int x = 0; x < blocks; ++x) {
    const float y = luma[x];
    const float uc = u[x / 2] - kNeutralChroma;
    const float vc = v[x / 2] - kNeutralChroma;
    // With luma 100, U 128 and V 178, vc is 50: red is 170.1, cut to 170, and green is 64.3, cut
    // to 64.
    r[x] = Truncated(y + 1.402f * vc);
    g[x] = Truncated(y - 0.344f * uc - 0.714f * vc);
    b[x] = Truncated(y + 1.772f * uc);
  }
  // Each product is added unrounded. std::fma is exact on every processor, with or without an
  // instruction for it.
  for (int x = blocks; x < count; ++x) {
    const float y = luma[x];
    const float uc = u[x / 2] - kNeutralChroma;
    const float vc = v[x / 2] - kNeutralChroma;
    r[x] = Truncated(std::fma(1.402f, vc, y));
    g[x] = Truncated(std::fma(-0.714f, vc, std::fma(-0.344f, uc, y)));
    b[x] = Truncated(std::fma(1.772f, uc, y));
  }
}

// Each pixel reads its own U and V at x, not at x / 2, so the chroma runs must hold `count`
// values.
void Precise(ConstChannels in, Channels out, int count) {
  const auto [luma, u, v] = in;
  int x = 0;
  for (; x + Lanes::nlanes <= count; x += Lanes::nlanes) {
    Lanes first, second;
    // Interleaves to u0 v0 u1 v1, the order in which v_dotprod multiplies neighbours by the
    // weights and adds them into one 32-bit sum for each pixel.
    cv::v_zip(Plus(LoadEight(u + x), -kNeutralChroma), Plus(LoadEight(v + x), -kNeutralChroma),
              first, second);
    const Lanes lumas = LoadEight(luma + x);
    for (int c = 0; c < 3; ++c) {
      const auto [ofU, ofV] = kPreciseWeights[c];
      const Lanes weights(ofU, ofV, ofU, ofV, ofU, ofV, ofU, ofV);
      // Divides by 2^14 with rounding and packs the two halves back into eight 16-bit terms. For V
      // - 128 = 100 and U neutral, red gets 2298700 / 16384, rounded to 140.
      const Lanes terms = cv::v_rshr_pack<kPreciseBits>(cv::v_dotprod(first, weights),
                                                        cv::v_dotprod(second, weights));
      cv::v_pack_u_store(out[c] + x, lumas + terms);
    }
  }
  for (; x < count; ++x) {
    for (int c = 0; c < 3; ++c) {
      const auto [ofU, ofV] = kPreciseWeights[c];
      const int term = ofU * (u[x] - kNeutralChroma) + ofV * (v[x] - kNeutralChroma);
      out[c][x] = Saturate<uint8_t>(luma[x] + RoundShift(term, kPreciseBits));
    }
  }
}

}  // namespace nimbrel::image::formula
