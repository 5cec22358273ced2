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
  constexpr size_t kStep = 8;
  const size_t last = upper.size() - 1;
  size_t x = 0;
  for (; x + kStep <= last; x += kStep) {
    const auto columns = [=](size_t i) {
      return cv::v_load_expand(upper[i].data()) + cv::v_load_expand(lower[i].data());
    };
    const cv::v_uint16x8 first = columns(x);
    const cv::v_uint16x8 second = columns(x + kStep / 2);
    const cv::v_uint8x16 on = cv::v_rshr_pack<1>(first, second);
    const cv::v_uint8x16 between =
        cv::v_rshr_pack<2>(first + columns(x + 1), second + columns(x + kStep / 2 + 1));
    cv::v_uint16x8 low, high;
    cv::v_zip(cv::v_reinterpret_as_u16(on), cv::v_reinterpret_as_u16(between), low, high);
    cv::v_store(out[2 * x].data(), cv::v_reinterpret_as_u8(low));
    cv::v_store(out[2 * x + kStep].data(), cv::v_reinterpret_as_u8(high));
  }
  for (size_t i = 2 * x; i < out.size(); ++i) {
    const size_t left = std::min(i / 2, last);
    const size_t right = std::min((i + 1) / 2, last);
    for (int c = 0; c < 2; ++c) {
      out[i][c] = (upper[left][c] + lower[left][c] + upper[right][c] + lower[right][c] + 2) >> 2;
    }
  }
}

void UpScale2x_VU(ParallelEngine* pool, int bands, ConstView<Pair8> src, PlaneView<Pair8> dst) {
  assert(IsDoubled(src.size(), dst.size()));
  if (src.empty()) return;
  ForBands(pool, bands, dst.height, [&](Rows rows) {
    for (int y : rows) {
      UpScale2x_VURow(src.nearestRow(y / 2), src.nearestRow((y + 1) / 2), dst.row(y));
    }
  });
}

}  // namespace nimbrel::image
