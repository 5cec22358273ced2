// What the fuzz targets share: drawn camera buffers that catch stray writes, textured stereo pairs
// that get past the library's checks, calibration blobs, and a way to write seed corpora.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/shapes.h"
#include "geometry/calibration.h"
#include "image/formats.h"
#include "korvane_nimbrel_front.h"

namespace nimbrel::fuzz {

// Ends the run with a report that libFuzzer keeps with the input.
#define NIMBREL_FUZZ_REQUIRE(condition)                                                  \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// For the targets' own pixel loops, which draw and check pictures: their branches and comparisons
// tell the fuzzer nothing about the library, and tracing them took a quarter of a video run.
#define NIMBREL_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))

// What padding holds; the library must never write it.
inline constexpr uint8_t kGuard = 0xA5;

// Values drawn from the input, front to back. Once it ends, every value is the lowest one, so a
// short seed stands for the plainest calls.
class Draws {
 public:
  Draws(const uint8_t* data, size_t size) : data_(data), left_(size) {}

  static int BytesFor(int64_t low, int64_t high) {
    const auto range = static_cast<uint64_t>(high - low);
    int count = 0;
    while (count < 8 && (range >> (8 * count)) != 0) ++count;
    return count;
  }

  // From low to high, both included.
  int64_t Int(int64_t low, int64_t high) {
    uint64_t value = 0;
    const int count = BytesFor(low, high);
    for (int i = 0; i < count && left_ > 0; ++i, --left_) value |= uint64_t{*data_++} << (8 * i);
    const auto range = static_cast<uint64_t>(high - low);
    return low + static_cast<int64_t>(range == UINT64_MAX ? value : value % (range + 1));
  }
  int Small(int low, int high) { return static_cast<int>(Int(low, high)); }
  bool Bool() { return Int(0, 1) != 0; }
  uint32_t Word() { return static_cast<uint32_t>(Int(0, UINT32_MAX)); }

  template <typename T>
  T PickOne(std::initializer_list<T> values) {
    return *(values.begin() + Int(0, static_cast<int64_t>(values.size()) - 1));
  }

  // Up to `count` bytes, fewer when the input ends.
  std::vector<uint8_t> Bytes(size_t count) {
    count = std::min(count, left_);
    std::vector<uint8_t> bytes(data_, data_ + count);
    data_ += count;
    left_ -= count;
    return bytes;
  }
  std::vector<uint8_t> Rest() { return Bytes(left_); }
  bool empty() const { return left_ == 0; }

 private:
  const uint8_t* data_;
  size_t left_;
};

// A stereo pair whose depth the library can find: blocky texture with grain, and in front of a far
// background a near rectangle that the auxiliary camera sees shifted further.
struct Scene {
  uint32_t seed = 1;
  int cell = 4;       // Pixels of one texture block.
  int farShift = 1;   // Pixels between the two views of the background.
  int nearShift = 5;  // The same for the rectangle.

  static Scene Draw(Draws& draw) {
    Scene scene;
    scene.seed = draw.Word();
    scene.cell = draw.Small(1, 8);
    scene.farShift = draw.Small(0, 4);
    scene.nearShift = draw.Small(0, 12);
    return scene;
  }

  NIMBREL_FUZZ_UNTRACED static uint8_t Hash(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return static_cast<uint8_t>(h);
  }

  // Sample `channel` at (x, y) of view 0 (main) or 1 (auxiliary), in a picture of `size`.
  NIMBREL_FUZZ_UNTRACED uint8_t Sample(int view, int x, int y, int channel, Size size) const {
    const bool near = x > size.width / 4 && x < size.width * 3 / 4 && y > size.height / 4 &&
                      y < size.height * 3 / 4;
    const int u = x + (view == 1 ? (near ? nearShift : farShift) : 0);
    const int block = Hash(static_cast<uint32_t>(u / cell), static_cast<uint32_t>(y / cell),
                           seed + static_cast<uint32_t>(channel));
    const int grain = Hash(static_cast<uint32_t>(u), static_cast<uint32_t>(y), seed ^ 0x55u) % 16;
    return static_cast<uint8_t>(block * 3 / 4 + grain + (near ? 24 : 0));
  }
};

// A camera buffer with drawn pitches. Padding after every row but the last holds kGuard, and each
// plane is an allocation of its own that ends with its last pixel, so that the address sanitizer
// sees a read or write past it.
class Picture {
 public:
  // A pitch of 0 in `pitches` asks for packed rows and is passed on as 0.
  Picture(uint32_t format, Size size, std::array<int32_t, 3> pitches)
      : record_{format, size.width, size.height, {}, {}} {
    const image::FormatLayout layout = image::LayoutOf(format);
    for (int p = 0; p < layout.planeCount; ++p) {
      const image::PlaneLayout plane = layout.planes[p];
      const int64_t row = plane.RowBytes(std::max(size.width, 0));
      const int64_t rows = plane.RowCount(std::max(size.height, 0));
      const int64_t stride = pitches[p] >= row ? pitches[p] : row;
      const int64_t bytes = rows == 0 ? 0 : (rows - 1) * stride + row;
      planes_[p].reset(new uint8_t[bytes]);
      sizes_[p] = static_cast<size_t>(bytes);
      std::fill_n(planes_[p].get(), bytes, kGuard);
      record_.plane[p] = planes_[p].get();
      record_.pitch[p] = pitches[p];
      strides_[p] = stride;
      rowBytes_[p] = row;
    }
  }

  // Any format, size and pitches; sizes stay within `longest`.
  static Picture Draw(Draws& draw, uint32_t format, Size size) {
    std::array<int32_t, 3> pitches{};
    const image::FormatLayout layout = image::LayoutOf(format);
    for (int p = 0; p < layout.planeCount; ++p) {
      const auto row = static_cast<int32_t>(layout.planes[p].RowBytes(std::max(size.width, 0)));
      switch (draw.Small(0, 3)) {
        case 0:
          pitches[p] = row;
          break;
        case 1:
          pitches[p] = 0;
          break;
        case 2:
          pitches[p] = row + draw.Small(1, 37);
          break;
        default:
          pitches[p] = draw.Small(-4, row + 64);
          break;
      }
    }
    return Picture(format, size, pitches);
  }

  const ImageRecord& record() const { return record_; }
  const ImageRecord* get() const { return &record_; }
  operator const ImageRecord*() const { return &record_; }

  // Fills every pixel of a view of the scene, leaving the padding alone.
  NIMBREL_FUZZ_UNTRACED void Show(const Scene& scene, int view) {
    const image::FormatLayout layout = image::LayoutOf(record_.format);
    const Size size = {record_.width, record_.height};
    for (int p = 0; p < layout.planeCount; ++p) {
      const image::PlaneLayout plane = layout.planes[p];
      const int64_t rows = plane.RowCount(size.height);
      for (int64_t y = 0; y < rows; ++y) {
        uint8_t* row = planes_[p].get() + y * strides_[p];
        for (int64_t i = 0; i < rowBytes_[p]; ++i) {
          const int64_t pixel = i / plane.bytes * plane.xStep;
          row[i] = scene.Sample(view, static_cast<int>(pixel), static_cast<int>(y * plane.yStep),
                                p * 4 + static_cast<int>(i % plane.bytes), size);
        }
      }
    }
  }

  void NullPlane(int index) { record_.plane[index] = nullptr; }

  // All bytes, padding included, to compare with later.
  NIMBREL_FUZZ_UNTRACED std::vector<std::vector<uint8_t>> Snapshot() const {
    std::vector<std::vector<uint8_t>> copy;
    for (int p = 0; p < 3; ++p) copy.emplace_back(planes_[p].get(), planes_[p].get() + sizes_[p]);
    return copy;
  }
  NIMBREL_FUZZ_UNTRACED bool Matches(const std::vector<std::vector<uint8_t>>& snapshot) const {
    return snapshot == Snapshot();
  }

  NIMBREL_FUZZ_UNTRACED bool PaddingIntact() const {
    for (int p = 0; p < 3; ++p) {
      if (sizes_[p] == 0) continue;
      for (int64_t at = rowBytes_[p]; at + (strides_[p] - rowBytes_[p]) <= int64_t(sizes_[p]);
           at += strides_[p]) {
        const uint8_t* pad = planes_[p].get() + at;
        if (!std::all_of(pad, pad + (strides_[p] - rowBytes_[p]),
                         [](uint8_t b) { return b == kGuard; })) {
          return false;
        }
      }
    }
    return true;
  }

 private:
  ImageRecord record_;
  std::array<std::unique_ptr<uint8_t[]>, 3> planes_;
  std::array<size_t, 3> sizes_{};
  std::array<int64_t, 3> strides_{};
  std::array<int64_t, 3> rowBytes_{};
};

inline Size DrawSize(Draws& draw, int longest) {
  return {draw.Small(-1, longest), draw.Small(-1, longest)};
}

// Two equal, parallel cameras of this size without distortion, in pixels of the pictures.
inline geometry::CalibrationRecord<double> IdealCalibration(Size size) {
  geometry::CalibrationRecord<double> record{};
  record.main.fx = record.main.fy = std::max({size.width, size.height, 16});
  record.main.cx = size.width / 2;
  record.main.cy = size.height / 2;
  record.aux = record.main;
  record.translation = {10, 0, 0};
  record.versionSelectors = {0, 1};
  return record;
}

// The 512-byte form of a calibration.
inline std::vector<uint8_t> ShortBlob(const geometry::CalibrationRecord<double>& record) {
  const auto numbers = std::bit_cast<std::array<double, 32>>(record);
  std::vector<uint8_t> blob(512);
  for (size_t i = 0; i < numbers.size(); ++i) StoreAt(blob, 4 * i, static_cast<float>(numbers[i]));
  return blob;
}

// The 2048-byte container with the record as its only entry.
inline std::vector<uint8_t> LongBlob(const geometry::CalibrationRecord<double>& record) {
  std::vector<uint8_t> blob(2048);
  StoreAt(blob, 0, record);
  int sum = 0;
  for (int i = 0; i < 256; ++i) sum += blob[i];
  StoreAt(blob, 2024,
          std::array<uint8_t, 8>{0xFF, 0xC1, 0, 0, 1, 0, static_cast<uint8_t>(sum >> 8),
                                 static_cast<uint8_t>(sum)});
  blob[2039] = 1;
  std::fill(blob.begin() + 2040, blob.end(), 0xFF);
  std::reverse(blob.begin(), blob.end());
  return blob;
}

// With NIMBREL_FUZZ_TRACE set, says which call returned what: a way to check that a seed gets as
// far as it should.
inline int32_t Traced(const char* call, int32_t status) {
  static const bool tracing = std::getenv("NIMBREL_FUZZ_TRACE") != nullptr;
  if (tracing) std::fprintf(stderr, "%s: %d\n", call, status);
  return status;
}

// When NIMBREL_FUZZ_SEEDS names a folder, a target writes its seeds there from its
// LLVMFuzzerInitialize and ends; scripts/fuzz.sh uses this to make the committed corpora.
inline void WriteSeedsIfAsked(const std::vector<std::vector<uint8_t>>& seeds) {
  const char* folder = std::getenv("NIMBREL_FUZZ_SEEDS");
  if (folder == nullptr) return;
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(folder) + "/seed" + std::to_string(i);
    FILE* file = std::fopen(path.c_str(), "wb");
    NIMBREL_FUZZ_REQUIRE(file != nullptr);
    std::fwrite(seeds[i].data(), 1, seeds[i].size(), file);
    std::fclose(file);
  }
  std::exit(0);
}

// Writes a seed that Draws reads back as the same values.
class SeedWriter {
 public:
  SeedWriter& Int(int64_t value, int64_t low, int64_t high) {
    const auto offset = static_cast<uint64_t>(value - low);
    for (int i = 0; i < Draws::BytesFor(low, high); ++i) {
      bytes_.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    }
    return *this;
  }
  SeedWriter& Bool(bool value) { return Int(value ? 1 : 0, 0, 1); }
  SeedWriter& Raw(const std::vector<uint8_t>& bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace nimbrel::fuzz
