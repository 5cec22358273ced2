/*
 * Resamples a picture into the images that detection works on: reduced luma with a half-size skin
 * mask, nearest-neighbour reductions, patches around a point and pyramid levels. For the working
 * image and the levels, Grid lays out Q16 positions, TapTable turns them into sample pairs with
 * weights, and the pixel loops mix four samples. WorkingImage_Build sets the mask to 1 and the
 * format's sampler then clears pixels whose chroma is not skin, so the fill has to come first.
 * Sources must not be empty, as indices are clamped to count - 1; the three-plane patch sampler
 * checks for this itself.
 */
#include "face/detector/working_image.h"

#include <algorithm>
#include <cmath>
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
  // `count` must be at least 1. With 100 samples, position 98.5 gives samples 98 and 99 at half
  // weight, and 99.3 gives the same two at kOne, with which Mix returns exactly the second.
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

  // Puts the first output at (factor - 1) / 2 so that pixel centres line up: factor 2 gives step
  // 131072 and start 32768, half-way between samples 0 and 1. A factor below 1 makes `start`
  // negative, which TapsAt turns into the first sample. `start` is computed from `step`, so `step`
  // has to stay declared before it.
  explicit Grid(float factor)
      : step(static_cast<uint32_t>(factor * 65536.0f + 0.5f)), start((step >> 1) - kOne / 2) {}

  int64_t at(int i) const { return start + i * step; }
};

std::vector<Taps> TapTable(const Grid& grid, int outputs, int count, int spacing = 1) {
  std::vector<Taps> taps(static_cast<size_t>(outputs));
  // `spacing` stretches the steps but not the start: at factor 2, spacing 2 gives 0.5, 4.5 and
  // 8.5, the positions of every second luma row.
  for (int i = 0; i < outputs; ++i) taps[i] = TapsAt(grid.start + spacing * i * grid.step, count);
  return taps;
}

// `left` and `right` are byte offsets into the rows. The caller has already resolved the two rows,
// so of `y` only the weight is used.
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
  // Mask and chroma are both at half size, so the picture's own grid fits them unchanged; chroma
  // at full height needs two steps for each mask row instead.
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
    // The column found is even: at factor 2 and j = 3 the halved position is 3.25, giving samples
    // 6 and 7 at weight 0.25. Past the end both become the last sample, so the weight no longer
    // matters.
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
      // Column 5 lies in group 2, so U and V mix the groups at bytes 8 and 12. The last group is
      // paired with itself.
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
      // The weights add up to 1024, so a grey pixel keeps its value and its chroma comes out as
      // 128, 128.
      const int y = (306 * r + 601 * g + 117 * b) >> 10;
      out[j] = static_cast<uint8_t>(y);
      // True when both are even: one pixel of each 2 x 2 block decides the mask pixel.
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
  // Has to match the cases of WorkingImage_Build: a format without one there has plane 0 read as
  // luma and its mask left at 1 throughout.
  return image::IsOneOf(
      format, {TD_COLOR_FMT_BGR24, TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420, TD_COLOR_FMT_YUV422_PLANAR,
               TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV16});
}

void WorkingImage_Build(const ImageRecord& picture, float factor, View8 working, View8 mask) {
  Fill(mask, uint8_t{1});
  const Grid grid(factor);
  const std::vector<Taps> rows = TapTable(grid, working.height, picture.height);
  const std::vector<Taps> columns = TapTable(grid, working.width, picture.width);
  // Odd sizes round down, so a picture with chroma planes has to be at least 2 pixels wide, and 2
  // high where chroma is at half height.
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
      // U and V alternate in one plane, hence a stride of 2 with offsets 0 and 1; NV21 swaps the
      // offsets.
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

namespace {

constexpr int kFraction = 7;
constexpr int kFractionOne = 1 << kFraction;
constexpr float kReducingFactor = 1.00001f;

// Q10 positions of a nearest-neighbour walk whose first sample lies half a step in.
std::vector<int> NearestIndices(float factor, int outputs, int count) {
  // Factor 2.5 is 2560 in Q10, giving indices 1, 3 and 6 for the first three outputs. The minimum
  // guards the tail, where a rounded step can overrun the source.
  const auto step = static_cast<int64_t>(factor * 1024.0f + 0.5f);
  std::vector<int> indices(static_cast<size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    indices[i] = static_cast<int>(std::min<int64_t>(((step >> 1) + i * step) >> 10, count - 1));
  }
  return indices;
}

struct Tap7 {
  int first;
  int second;
  int weight;  // Of the second, out of 128.
};

// The position (i + 0.5 - outputs / 2) * factor - 0.5 about `centre`, in Q7, clamped to the plane.
std::vector<Tap7> PatchTaps(double centre, float factor, int outputs, int count) {
  std::vector<Tap7> taps(static_cast<size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    const double at = centre + (i + 0.5 - outputs / 2.0) * factor - 0.5;
    // Centre 50, factor 2 and 4 outputs start at 50 - 3 - 0.5 = 46.5, so samples 46 and 47 mix at
    // 64 of 128. Positions off the plane repeat its edge sample.
    const auto q = static_cast<int64_t>(std::floor(at * kFractionOne + 0.5));
    const auto whole = static_cast<int>(q >> kFraction);
    const int fraction = static_cast<int>(q & (kFractionOne - 1));
    if (whole < 0) {
      taps[i] = {0, 0, 0};
    } else if (whole >= count - 1) {
      taps[i] = {count - 1, count - 1, 0};
    } else {
      taps[i] = {whole, whole + 1, fraction};
    }
  }
  return taps;
}

void SamplePatchPlane(ConstView8 source, double cx, double cy, float factor, View8 patch) {
  if (source.empty() || patch.empty()) return;
  const std::vector<Tap7> columns = PatchTaps(cx, factor, patch.width, source.width);
  const std::vector<Tap7> rows = PatchTaps(cy, factor, patch.height, source.height);
  // At factor 1 or below nothing is averaged: the nearer sample is copied, which is the second one
  // from weight 64 on.
  const bool mixes = factor >= kReducingFactor;
  for (int v = 0; v < patch.height; ++v) {
    const Tap7& row = rows[v];
    const uint8_t* top = source.rowData(row.first);
    const uint8_t* bottom = source.rowData(row.second);
    uint8_t* out = patch.rowData(v);
    for (int u = 0; u < patch.width; ++u) {
      const Tap7& column = columns[u];
      if (!mixes) {
        const uint8_t* nearest = row.weight >= kFractionOne / 2 ? bottom : top;
        out[u] = nearest[column.weight >= kFractionOne / 2 ? column.second : column.first];
        continue;
      }
      const int upper =
          top[column.first] * (kFractionOne - column.weight) + top[column.second] * column.weight;
      const int lower = bottom[column.first] * (kFractionOne - column.weight) +
                        bottom[column.second] * column.weight;
      const int sum = upper * (kFractionOne - row.weight) + lower * row.weight;
      // Two weights out of 128 make a Q14 sum; adding 8192 rounds it to nearest.
      out[u] = static_cast<uint8_t>((sum + kFractionOne * kFractionOne / 2) >> (2 * kFraction));
    }
  }
}

}  // namespace

void PatchPlanes_Sample(const std::array<ConstView8, 3>& sources, Point centre, float factor,
                        const std::array<View8, 3>& patches) {
  const ConstView8& first = sources[0];
  for (int p = 0; p < 3; ++p) {
    // `centre` is in pixels of the first plane. On a plane half as wide, x = 100 becomes 50; the
    // factor is unchanged, so a patch half as wide covers the same part of the picture.
    const double cx = first.width > 0 ? centre.x * double(sources[p].width) / first.width : 0;
    const double cy = first.height > 0 ? centre.y * double(sources[p].height) / first.height : 0;
    SamplePatchPlane(sources[p], cx, cy, factor, patches[p]);
  }
}

void Plane_ReduceNearest(ConstView8 source, float factor, View8 output) {
  const std::vector<int> columns = NearestIndices(factor, output.width, source.width);
  const std::vector<int> rows = NearestIndices(factor, output.height, source.height);
  for (int y = 0; y < output.height; ++y) {
    const uint8_t* in = source.rowData(rows[y]);
    uint8_t* out = output.rowData(y);
    int x = 0;
    for (; x + 4 <= output.width; x += 4) {
      out[x] = in[columns[x]];
      out[x + 1] = in[columns[x + 1]];
      out[x + 2] = in[columns[x + 2]];
      out[x + 3] = in[columns[x + 3]];
    }
    for (; x < output.width; ++x) out[x] = in[columns[x]];
  }
}

void Yuyv_SplitNearest(const ImageRecord& picture, float factor, View8 y, View8 u, View8 v) {
  const uint8_t* plane = picture.plane[0];
  const ptrdiff_t pitch = picture.pitch[0];
  const std::vector<int> columns = NearestIndices(factor, y.width, picture.width);
  const std::vector<int> rows = NearestIndices(factor, y.height, picture.height);
  for (int i = 0; i < y.height; ++i) {
    const uint8_t* in = plane + rows[i] * pitch;
    uint8_t* out = y.rowData(i);
    for (int j = 0; j < y.width; ++j) out[j] = in[2 * columns[j]];
  }
  // Chroma reuses every second entry of the luma tables, so both show the same places. With `y` 5
  // rows high, i reaches 2, and rows of `u` beyond that are left as they were. `v` has to be at
  // least as large as `u`.
  for (int i = 0; i < u.height && 2 * i < y.height; ++i) {
    // The source row is rounded down to an even one, 7 to 6.
    const uint8_t* in = plane + (rows[2 * i] & ~1) * pitch;
    for (int j = 0; j < u.width && 2 * j < y.width; ++j) {
      // Column 7 lies in group 3 at byte 12, with U at 13 and V at 15.
      const int group = 4 * (columns[2 * j] >> 1);
      u.at(j, i) = in[group + 1];
      v.at(j, i) = in[group + 3];
    }
  }
}

void LevelImage_Build(ConstView8 working, float scale, View8 level) {
  // The edges come from `working` itself, so a caller with a partly used plane has to pass a crop.
  // A scale below 1 enlarges, and the outermost outputs then repeat the edge samples.
  const Grid grid(scale);
  const std::vector<Taps> rows = TapTable(grid, level.height, working.height);
  const std::vector<Taps> columns = TapTable(grid, level.width, working.width);
  SampleLuma(working.data, working.pitch, 1, rows, columns, level);
}

}  // namespace nimbrel::face
