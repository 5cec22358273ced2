// Planes and pictures laid out like a camera's buffers, and ways to fill and compare them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "base/plane.h"
#include "image/image_record.h"
#include "image/mat_bridge.h"

namespace nimbrel::test {

// What pixels and padding hold before anything is written.
inline constexpr uint8_t kUnwritten = 0xA5;

// The same bytes for the same seed, on every platform.
void FillRandom(View8 bytes, uint32_t seed);

// A plane with `padding` spare pixels after every row but the last. The allocation ends with the
// last pixel, so the address sanitizer sees an overrun. Converts to a view.
template <typename T = uint8_t>
class TestPlane {
 public:
  explicit TestPlane(Size size, int padding = 3)
      : size_(size),
        pitch_((size.width + padding) * sizeof(T)),
        bytes_(size.empty() ? 0 : (size.height - 1) * pitch_ + size.width * sizeof(T), kUnwritten) {
  }

  static TestPlane Random(Size size, uint32_t seed = 1, int padding = 3) {
    TestPlane plane(size, padding);
    FillRandom(plane.view().template As<uint8_t>(), seed);
    return plane;
  }

  static TestPlane CopyOf(ConstView<T> source, int padding = 3) {
    TestPlane plane(source.size(), padding);
    Copy(source, plane.view());
    return plane;
  }

  PlaneView<T> view() const {
    return {reinterpret_cast<T*>(const_cast<uint8_t*>(bytes_.data())), size_.width, size_.height,
            pitch_};
  }
  operator PlaneView<T>() { return view(); }
  operator ConstView<T>() const { return view(); }
  cv::Mat mat() const { return image::AsMat(view()); }
  T& at(int x, int y) const { return view().at(x, y); }

  bool PaddingIntact() const {
    for (int y = 1; y < size_.height; ++y) {
      const auto row = bytes_.begin() + (y - 1) * pitch_;
      if (!std::all_of(row + size_.width * sizeof(T), row + pitch_, IsUnwritten)) return false;
    }
    return true;
  }
  bool Untouched() const { return std::ranges::all_of(bytes_, IsUnwritten); }

  friend bool operator==(const TestPlane&, const TestPlane&) = default;

 private:
  static bool IsUnwritten(uint8_t byte) { return byte == kUnwritten; }

  Size size_;
  ptrdiff_t pitch_;
  std::vector<uint8_t> bytes_;
};

// A picture of any format made of such planes. With padding, no two planes have the same pitch.
class TestImage {
 public:
  TestImage(uint32_t format, Size size, int padding = 4);

  static TestImage Random(uint32_t format, Size size, uint32_t seed = 1, int padding = 4);
  static TestImage CopyOf(const ImageRecord& source, int padding = 4);

  TestImage(TestImage&&) = default;
  TestImage& operator=(TestImage&&) = default;

  const ImageRecord& record() const { return record_; }
  operator const ImageRecord&() const { return record_; }
  Size size() const { return image::SizeOf(record_); }
  View8 plane(int index) const { return image::PlaneOf(record_, index); }
  View8 luma() const { return plane(0); }

  bool PaddingIntact() const;
  bool Untouched() const;

 private:
  std::vector<TestPlane<>> planes_;
  ImageRecord record_;
};

// Whether no sample differs by more than `tolerance`; says where the worst one is if not.
testing::AssertionResult Near(const cv::Mat& actual, const cv::Mat& expected, double tolerance = 0);
testing::AssertionResult Near(const ImageRecord& actual, const ImageRecord& expected,
                              double tolerance = 0);

}  // namespace nimbrel::test
