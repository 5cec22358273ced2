#include "face/detector/working_image.h"

#include <algorithm>
#include <vector>

#include "image/formats.h"

namespace nimbrel::face {
namespace {

constexpr int kOne = 1 << 16;  // Positions and weights are Q16.

// The two samples that a position mixes, and the weight of the second.
struct Taps {
  int first = 0;
  int second = 0;
  int32_t weight = 0;
};

// Before the first sample: the first alone. At or past the last: the last alone. A row of one
// sample serves as both.
Taps TapsAt(int64_t position, int count) {
  const int last = count - 1;
  if (position < 0) return {0, std::min(1, last), 0};
  const int64_t index = position >> 16;
  if (index >= last) return {std::max(last - 1, 0), last, kOne};
  return {static_cast<int>(index), static_cast<int>(index) + 1,
          static_cast<int32_t>(position & (kOne - 1))};
}

constexpr int Mix(int a, int b, int32_t weight) {
  return static_cast<int>(((int64_t{a} << 16) + int64_t{b - a} * weight) >> 16);
}

// Q16 distance between samples, and the position of the first.
struct Grid {
  int64_t step;
  int64_t start;

  explicit Grid(float factor)
      : step(static_cast<uint32_t>(factor * 65536.0f + 0.5f)), start((step >> 1) - kOne / 2) {}

  int64_t at(int i) const { return start + i * step; }
};

std::vector<Taps> TapTable(const Grid& grid, int outputs, int count, int spacing = 1) {
  std::vector<Taps> taps(static_cast<size_t>(outputs));
  for (int i = 0; i < outputs; ++i) taps[i] = TapsAt(grid.start + spacing * i * grid.step, count);
  return taps;
}

uint8_t Mix2x2(const uint8_t* top, const uint8_t* bottom, int left, int right, const Taps& x,
               const Taps& y) {
  const int upper = Mix(top[left], top[right], x.weight);
  const int lower = Mix(bottom[left], bottom[right], x.weight);
  return static_cast<uint8_t>(Mix(upper, lower, y.weight));
}

// Luma of a plane of one byte a sample, `stride` bytes apart within a row.
void SampleLuma(const uint8_t* plane, ptrdiff_t pitch, int stride, const std::vector<Taps>& rows,
                const std::vector<Taps>& columns, View8 working) {
  for (int i = 0; i < working.height; ++i) {
    const uint8_t* top = plane + rows[i].first * pitch;
    const uint8_t* bottom = plane + rows[i].second * pitch;
    uint8_t* out = working.rowData(i);
    for (int j = 0; j < working.width; ++j) {
      const Taps& x = columns[j];
      out[j] = Mix2x2(top, bottom, x.first * stride, x.second * stride, x, rows[i]);
    }
  }
}

// Chroma of a plane whose samples are `stride` bytes apart, for one mask pixel.
struct ChromaPlane {
  const uint8_t* data;
  ptrdiff_t pitch;
  int stride;
  int offset;  // Of the sample within its element.

  int At(const Taps& x, const Taps& y) const {
    const uint8_t* base = data + offset;
    return Mix2x2(base + y.first * pitch, base + y.second * pitch, x.first * stride,
                  x.second * stride, x, y);
  }
};

void TestSkin(View8 mask, int i, int j, int cb, int cr) {
  if (!MayBeSkin(cb, cr)) mask.at(j, i) = 0;
}

// Chroma planes at half width; `rowSpacing` 1 at half height, 2 at full height.
void SampleChromaMask(ChromaPlane u, ChromaPlane v, const Grid& grid, Size chroma, int rowSpacing,
                      View8 mask) {
  const std::vector<Taps> rows = TapTable(grid, mask.height, chroma.height, rowSpacing);
  const std::vector<Taps> columns = TapTable(grid, mask.width, chroma.width);
  for (int i = 0; i < mask.height; ++i) {
    for (int j = 0; j < mask.width; ++j) {
      TestSkin(mask, i, j, u.At(columns[j], rows[i]), v.At(columns[j], rows[i]));
    }
  }
}

// Planar 4:2:2 takes its column at half the step, and the byte after the one it lands on.
void SamplePlanar422Mask(ChromaPlane u, ChromaPlane v, const Grid& grid, Size chroma, View8 mask) {
  const std::vector<Taps> rows = TapTable(grid, mask.height, chroma.height, 2);
  const int last = chroma.width - 1;
  for (int j = 0; j < mask.width; ++j) {
    const int64_t position = (grid.start >> 1) + j * (grid.step >> 1);
    const int first = std::min(static_cast<int>(2 * (position >> 16)), last);
    const Taps column = {first, std::min(first + 1, last),
                         static_cast<int32_t>(position & (kOne - 1))};
    for (int i = 0; i < mask.height; ++i) {
      TestSkin(mask, i, j, u.At(column, rows[i]), v.At(column, rows[i]));
    }
  }
}

// Two pixels share a group Y0 U Y1 V; chroma is mixed with the luma's weights, on even pixels.
void SampleYuyv(const ImageRecord& picture, const std::vector<Taps>& rows,
                const std::vector<Taps>& columns, View8 working, View8 mask) {
  const uint8_t* plane = picture.plane[0];
  const ptrdiff_t pitch = picture.pitch[0];
  SampleLuma(plane, pitch, 2, rows, columns, working);
  const int lastGroup = picture.width / 2 - 1;
  for (int i = 0; i < working.height; i += 2) {
    const uint8_t* top = plane + rows[i].first * pitch;
    const uint8_t* bottom = plane + rows[i].second * pitch;
    for (int j = 0; j < working.width; j += 2) {
      const Taps& x = columns[j];
      const int group = x.first >> 1;
      const int left = 4 * group;
      const int right = 4 * std::min(group + 1, lastGroup);
      const int u = Mix2x2(top + 1, bottom + 1, left, right, x, rows[i]);
      const int v = Mix2x2(top + 3, bottom + 3, left, right, x, rows[i]);
      TestSkin(mask, i / 2, j / 2, u, v);
    }
  }
}

// Luma from the mixed colours; chroma from them on even pixels.
void SampleBgr(const ImageRecord& picture, const std::vector<Taps>& rows,
               const std::vector<Taps>& columns, View8 working, View8 mask) {
  constexpr int kCentre = 128 << 10;
  const uint8_t* plane = picture.plane[0];
  const ptrdiff_t pitch = picture.pitch[0];
  for (int i = 0; i < working.height; ++i) {
    const uint8_t* top = plane + rows[i].first * pitch;
    const uint8_t* bottom = plane + rows[i].second * pitch;
    uint8_t* out = working.rowData(i);
    for (int j = 0; j < working.width; ++j) {
      const Taps& x = columns[j];
      const int b = Mix2x2(top, bottom, 3 * x.first, 3 * x.second, x, rows[i]);
      const int g = Mix2x2(top + 1, bottom + 1, 3 * x.first, 3 * x.second, x, rows[i]);
      const int r = Mix2x2(top + 2, bottom + 2, 3 * x.first, 3 * x.second, x, rows[i]);
      const int y = (306 * r + 601 * g + 117 * b) >> 10;
      out[j] = static_cast<uint8_t>(y);
      if ((i | j) % 2 == 0) {
        const int cb = std::clamp(((b - y) * 578 + kCentre) >> 10, 0, 255);
        const int cr = std::clamp(((r - y) * 730 + kCentre) >> 10, 0, 255);
        TestSkin(mask, i / 2, j / 2, cb, cr);
      }
    }
  }
}

ChromaPlane PlaneAt(const ImageRecord& picture, int index, int stride = 1, int offset = 0) {
  return {picture.plane[index], picture.pitch[index], stride, offset};
}

}  // namespace

bool IsAcceptedFormat(uint32_t format) {
  return image::IsOneOf(
      format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420, TD_COLOR_FMT_YUV422_PLANAR,
               TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV16});
}

void WorkingImage_Build(const ImageRecord& picture, float factor, View8 working, View8 mask) {
  Fill(mask, uint8_t{1});
  const Grid grid(factor);
  const std::vector<Taps> rows = TapTable(grid, working.height, picture.height);
  const std::vector<Taps> columns = TapTable(grid, working.width, picture.width);
  const Size halfWidth = {picture.width / 2, picture.height};
  const Size quarter = {picture.width / 2, picture.height / 2};
  switch (picture.format) {
    case TD_COLOR_FMT_BGR24:
      SampleBgr(picture, rows, columns, working, mask);
      return;
    case TD_COLOR_FMT_YUYV:
      SampleYuyv(picture, rows, columns, working, mask);
      return;
    default:
      break;
  }
  SampleLuma(picture.plane[0], picture.pitch[0], 1, rows, columns, working);
  switch (picture.format) {
    case TD_COLOR_FMT_I420:
      SampleChromaMask(PlaneAt(picture, 1), PlaneAt(picture, 2), grid, quarter, 1, mask);
      break;
    case TD_COLOR_FMT_NV12:
      SampleChromaMask(PlaneAt(picture, 1, 2, 0), PlaneAt(picture, 1, 2, 1), grid, quarter, 1,
                       mask);
      break;
    case TD_COLOR_FMT_NV21:
      SampleChromaMask(PlaneAt(picture, 1, 2, 1), PlaneAt(picture, 1, 2, 0), grid, quarter, 1,
                       mask);
      break;
    case TD_COLOR_FMT_NV16:
      SampleChromaMask(PlaneAt(picture, 1, 2, 0), PlaneAt(picture, 1, 2, 1), grid, halfWidth, 2,
                       mask);
      break;
    case TD_COLOR_FMT_YUV422_PLANAR:
      SamplePlanar422Mask(PlaneAt(picture, 1), PlaneAt(picture, 2), grid, halfWidth, mask);
      break;
    default:
      break;
  }
}

void LevelImage_Build(ConstView8 working, float scale, View8 level) {
  const Grid grid(scale);
  const std::vector<Taps> rows = TapTable(grid, level.height, working.height);
  const std::vector<Taps> columns = TapTable(grid, level.width, working.width);
  SampleLuma(working.data, working.pitch, 1, rows, columns, level);
}

}  // namespace nimbrel::face
