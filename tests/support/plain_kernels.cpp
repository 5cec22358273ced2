/*
 * Computes reference results for 8-bit planes straight from each operation's definition, in
 * integers, visiting the whole window of each pixel. The functions keep no state between calls and
 * leave their inputs alone. They differ at the border: the extremes shrink the window, the mean
 * and the doubling repeat edge samples, and the median expects a window that needs neither.
 */
#include "support/plain_kernels.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nimbrel::test {
namespace {

template <typename Pick>
cv::Mat1b PlainExtreme(const cv::Mat1b& src, int radius, Pick pick) {
  cv::Mat1b dst(src.size());
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      // The start value is the window's own centre, so it can't bring in a value from outside;
      // radius 0 returns the source.
      int value = src(y, x);
      for (int v = std::max(y - radius, 0); v <= std::min(y + radius, src.rows - 1); ++v) {
        for (int u = std::max(x - radius, 0); u <= std::min(x + radius, src.cols - 1); ++u) {
          value = pick(value, static_cast<int>(src(v, u)));
        }
      }
      dst(y, x) = static_cast<uint8_t>(value);
    }
  }
  return dst;
}

}  // namespace

cv::Mat1b PlainBoxMean(const cv::Mat1b& src, int radius) {
  const uint32_t side = 2 * radius + 1;
  // The floor keeps sum * reciprocal at or below 255 * 2^22, so adding 2^21 still fits 32 bits.
  // For radius 1 the factor is 4194304 / 9 = 466033, and nine samples of 255 give 255 again.
  const uint32_t reciprocal = (1u << 22) / (side * side);
  cv::Mat1b dst(src.size());
  for (int y = 0; y < src.rows; ++y) {
    for (int x = 0; x < src.cols; ++x) {
      uint32_t sum = 0;
      for (int v = y - radius; v <= y + radius; ++v) {
        for (int u = x - radius; u <= x + radius; ++u) {
          sum += src(std::clamp(v, 0, src.rows - 1), std::clamp(u, 0, src.cols - 1));
        }
      }
      dst(y, x) = static_cast<uint8_t>((sum * reciprocal + (1u << 21)) >> 22);
    }
  }
  return dst;
}

cv::Mat1b PlainMax(const cv::Mat1b& src, int radius) {
  return PlainExtreme(src, radius, [](int a, int b) { return std::max(a, b); });
}

cv::Mat1b PlainMin(const cv::Mat1b& src, int radius) {
  return PlainExtreme(src, radius, [](int a, int b) { return std::min(a, b); });
}

cv::Mat1b PlainBlend(const cv::Mat1b& a, const cv::Mat1b& b, const cv::Mat1b& weight) {
  cv::Mat1b dst(a.size());
  for (int i = 0; i < static_cast<int>(a.total()); ++i) {
    // The weights add up to 255 but the shift divides by 256, so two inputs of 200 give 51128 >> 8
    // = 199, while equal inputs up to 128 come back unchanged.
    dst(i) = static_cast<uint8_t>((a(i) * (255 - weight(i)) + b(i) * weight(i) + 128) >> 8);
  }
  return dst;
}

cv::Mat1b PlainDoubled(const cv::Mat1b& src) {
  // Four times each sample, along a row.
  const auto across = [&](int row, int x) {
    // Output x = 1 lies a quarter step past sample 0 and x = 2 three quarters, so both have k = 0,
    // with weights 3:1 and 1:3. The first and last columns have one neighbour only and take it
    // four times.
    const int k = (x - 1) / 2;
    if (x == 0 || x == 2 * src.cols - 1) return 4 * src(row, x / 2);
    return x % 2 == 1 ? 3 * src(row, k) + src(row, k + 1) : src(row, k) + 3 * src(row, k + 1);
  };
  cv::Mat1b dst(src.rows * 2, src.cols * 2);
  for (int y = 0; y < dst.rows; ++y) {
    for (int x = 0; x < dst.cols; ++x) {
      const int r = (y - 1) / 2;
      if (y == 0 || y == dst.rows - 1) {
        dst(y, x) = (across(y / 2, x) + 2) >> 2;
      } else if (y % 2 == 1) {
        // Row weights of 4 times column weights of 4 make 16, hence the shift by 4 with 8 added
        // for rounding. The border rows above use one source row, so they divide by 4.
        dst(y, x) = (3 * across(r, x) + across(r + 1, x) + 8) >> 4;
      } else {
        dst(y, x) = (across(r, x) + 3 * across(r + 1, x) + 8) >> 4;
      }
    }
  }
  return dst;
}

int PlainMedian(const cv::Mat1b& src, int x, int y, int radius) {
  std::vector<uint8_t> window;
  // Nothing is clamped here, so the whole window must lie inside `src`. Its sample count is odd,
  // which makes the middle element the exact median: index 4 of 9 for radius 1.
  for (int v = y - radius; v <= y + radius; ++v) {
    for (int u = x - radius; u <= x + radius; ++u) window.push_back(src(v, u));
  }
  std::ranges::sort(window);
  return window[window.size() / 2];
}

}  // namespace nimbrel::test
