#include "image/kernels/up_scale.h"

#include "base/simd.h"

namespace nimbrel::image {
namespace {

[[maybe_unused]] bool IsDoubled(Size src, Size dst) { return dst / 2 == src; }

// The row that lies a quarter of the way from `near` to `far`.
void DoubleRow(std::span<const uint8_t> near, const uint8_t* far, std::span<uint8_t> out) {
  const auto column = [=](size_t x) -> uint16_t { return 3 * near[x] + far[x]; };
  const auto mix = [](uint16_t a, uint16_t b) { return static_cast<uint16_t>(3 * a + b + 8) >> 4; };
  const size_t last = near.size() - 1;
  out[0] = mix(column(0), column(0));
  for (size_t x = 0; x < last; ++x) {
    const uint16_t left = column(x);
    const uint16_t right = column(x + 1);
    out[2 * x + 1] = mix(left, right);
    out[2 * x + 2] = mix(right, left);
  }
  std::ranges::fill(out.subspan(2 * last + 1), mix(column(last), column(last)));
}

// A row halfway between `upper` and `lower`, which may be the same one: even samples lie on a
// source sample, odd ones halfway to the next, and those past the last source sample repeat it. A
// sample is one byte or a V,U pair, each byte its own channel.
template <typename Sample>
void MidpointRow(std::span<const Sample> upper, std::span<const Sample> lower,
                 std::span<Sample> out) {
  constexpr size_t kChannels = sizeof(Sample);
  constexpr size_t kStep = 16 / kChannels;  // Source samples a vector step.
  const auto* const up = reinterpret_cast<const uint8_t*>(upper.data());
  const auto* const down = reinterpret_cast<const uint8_t*>(lower.data());
  auto* const dst = reinterpret_cast<uint8_t*>(out.data());
  const size_t end = out.size();
  const size_t last = upper.size() - 1;
  size_t x = 0;
  for (; x + kStep <= last; x += kStep) {
    const auto columns = [=](size_t byte) {
      return cv::v_load_expand(up + byte) + cv::v_load_expand(down + byte);
    };
    const size_t at = kChannels * x;
    const cv::v_uint16x8 first = columns(at);
    const cv::v_uint16x8 second = columns(at + 8);
    const cv::v_uint8x16 on = cv::v_rshr_pack<1>(first, second);
    const cv::v_uint8x16 between =
        cv::v_rshr_pack<2>(first + columns(at + kChannels), second + columns(at + 8 + kChannels));
    if constexpr (kChannels == 1) {
      cv::v_uint8x16 low, high;
      cv::v_zip(on, between, low, high);
      cv::v_store(dst + 2 * at, low);
      cv::v_store(dst + 2 * at + 16, high);
    } else {
      cv::v_uint16x8 low, high;
      cv::v_zip(cv::v_reinterpret_as_u16(on), cv::v_reinterpret_as_u16(between), low, high);
      cv::v_store(dst + 2 * at, cv::v_reinterpret_as_u8(low));
      cv::v_store(dst + 2 * at + 16, cv::v_reinterpret_as_u8(high));
    }
  }
  const auto column = [=](size_t i, size_t c) -> uint16_t {
    return up[kChannels * i + c] + down[kChannels * i + c];
  };
  const auto mean = [](uint16_t a, uint16_t b) { return static_cast<uint8_t>((a + b + 2) >> 2); };
  for (; x < last; ++x) {
    for (size_t c = 0; c < kChannels; ++c) {
      dst[kChannels * 2 * x + c] = mean(column(x, c), column(x, c));
      dst[kChannels * (2 * x + 1) + c] = mean(column(x, c), column(x + 1, c));
    }
  }
  for (size_t i = 2 * last; i < end; ++i) {
    for (size_t c = 0; c < kChannels; ++c) {
      dst[kChannels * i + c] = mean(column(last, c), column(last, c));
    }
  }
}

// Doubles `src` into `dst`, output row y from source rows y / 2 and (y + 1) / 2 (the last one
// repeated) through `row`.
template <typename Sample>
void UpScale2xOnSamples(ParallelEngine* pool, int bands, ConstView<Sample> src,
                        PlaneView<Sample> dst, auto row) {
  assert(IsDoubled(src.size(), dst.size()));
  if (src.empty()) return;
  ForBands(pool, bands, dst.height, [&](Rows rows) {
    for (int y : rows) row(src.nearestRow(y / 2), src.nearestRow((y + 1) / 2), dst.row(y));
  });
}

}  // namespace

void UpScale2x_Plane8Row(ConstView8 src, int y, std::span<uint8_t> out) {
  const int far = y % 2 == 0 ? y / 2 - 1 : y / 2 + 1;
  DoubleRow(src.nearestRow(y / 2), src.nearestRow(far).data(), out);
}

void UpScale2x_Plane8(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  assert(IsDoubled(src.size(), dst.size()));
  if (src.empty()) return;
  ForBands(pool, bands, dst.height, [&](Rows rows) {
    for (int y : rows) UpScale2x_Plane8Row(src, y, dst.row(y));
  });
}

void UpScale2x_VURow(std::span<const Pair8> upper, std::span<const Pair8> lower,
                     std::span<Pair8> out) {
  MidpointRow(upper, lower, out);
}

void UpScale2x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst) {
  UpScale2xOnSamples(pool, bands, src, dst, UpScale2x_VURow);
}

void UpScale2x_Channel(ParallelEngine* pool, int bands, ConstView8 src, View8 dst) {
  UpScale2xOnSamples(pool, bands, src, dst, MidpointRow<uint8_t>);
}

}  // namespace nimbrel::image
