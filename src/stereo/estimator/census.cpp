/*
 * Codes a picture in two stages for each row: an integral image gives the mean of every window,
 * and the pixels around each centre are then compared with that mean, one offset at a time.
 * Census_Transform builds the integral image, passes all rows to Census_TransformRows and clears
 * the rows which that routine leaves alone; a caller that works in bands has to do both itself.
 * The other transforms take one window at a time and differ in their reference level, the order of
 * their bits and what they do at the border.
 */
#include "stereo/estimator/census.h"

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr int kBitsPerByte = 8;

// The truncated means of the windows along a row, from the one whose top left pixel is (1, top).
void WindowMeans(IntegralView integral, Size window, int top, std::span<uint8_t> means) {
  constexpr int kBits = 20;  // Makes the product exact for sums of up to 32 bytes.
  // Rounded up, so that a flat window gets its own value back: 25 pixels of 200 give 5000 * 41944
  // >> 20 = 200, where 41943 would give 199.
  const uint32_t reciprocal = DivideRoundingUp<uint32_t>(1u << kBits, window.area());
  const uint32_t* const above = integral.rowData(top - 1);
  const uint32_t* const last = integral.rowData(top - 1 + window.height);
  for (size_t x = 0; x < means.size(); ++x) {
    // Covers the pixels x + 1 to x + window.width. If the 32-bit totals wrap in a large picture,
    // the subtraction still gives the right sum.
    const uint32_t sum = last[x + window.width] - above[x + window.width] - last[x] + above[x];
    means[x] = (sum * reciprocal) >> kBits;
  }
}

// Shifts one more bit into each byte, so at most eight calls may follow a reset.
void AppendComparisons(const uint8_t* pixels, const uint8_t* means, std::span<uint8_t> bits) {
  for (size_t x = 0; x < bits.size(); ++x) bits[x] = 2 * bits[x] + (pixels[x] >= means[x] ? 1 : 0);
}

// Earlier groups move up, which keeps the first offsets in the highest bits.
void AppendBits(std::span<const uint8_t> bits, int count, uint32_t* codes) {
  for (size_t x = 0; x < bits.size(); ++x) codes[x] = codes[x] << count | bits[x];
}

uint32_t Appended(uint32_t code, bool bit) { return code << 1 | (bit ? 1 : 0); }

// Stores code(pixels of the window) for every pixel whose window fits.
template <typename Code>
void ForWindows(ConstView8 picture, Size window, CensusCodes codes, const Code& code) {
  // Only centres with a whole window are stored: 5 x 5 leaves the outer two rows and columns of
  // `codes` untouched.
  for (int top = 0; top + window.height <= picture.height; ++top) {
    for (int left = 0; left + window.width <= picture.width; ++left) {
      codes.at(left + window.width / 2, top + window.height / 2) =
          code(picture.Crop(Rect::At({left, top}, window)));
    }
  }
}

int FromCentre(ConstView8 window, Point offset) {
  return window.at(window.width / 2 + offset.x, window.height / 2 + offset.y);
}

}  // namespace

// For 5 x 5, index 0 gives (-2, -2), 12 the centre and 24 (2, 2).
Buffer<Point> Census_RasterOffsets(Size window) {
  Buffer<Point> offsets(window.area());
  for (int i = 0; i < window.area(); ++i) {
    offsets[i] = {i % window.width - window.width / 2, i / window.width - window.height / 2};
  }
  return offsets;
}

void Census_Transform(ConstView8 picture, Size window, CensusOffsets offsets, CensusCodes codes) {
  IntegralImage integral;
  IntegralImage_Build(picture, integral);
  Census_TransformRows(picture, integral, window, offsets, {0, picture.height}, codes);

  // Census_TransformRows skips these rows, which would otherwise keep old contents. The limit
  // keeps both crops inside a very low picture.
  const int margin = std::min(window.height / 2 + 1, codes.height);
  Fill(codes.CropRows(0, margin), 0);
  Fill(codes.CropRows(codes.height - margin, codes.height), 0);
}

void Census_TransformRows(ConstView8 picture, IntegralView integral, Size window,
                          CensusOffsets offsets, Rows rows, CensusCodes codes) {
  // One more than half a window, because WindowMeans needs the integral's row and column before
  // the window: 3 for a side of 5.
  const Point margin = {window.width / 2 + 1, window.height / 2 + 1};
  const int count = std::max(picture.width - 2 * margin.x, 0);
  Buffer<uint8_t> means(count);
  Buffer<uint8_t> bits(count);
  const int endRow = std::min(rows.bottom, picture.height - margin.y);
  for (int y = std::max(rows.top, margin.y); y < endRow; ++y) {
    // AppendBits shifts what is already there, so the codes must start at 0. This also clears the
    // left and right margins.
    std::ranges::fill(codes.row(y), 0);
    if (count == 0) continue;
    WindowMeans(integral, window, y - window.height / 2, means);
    // Bits are gathered in bytes, of which a vector holds four times as many as of codes.
    for (size_t first = 0; first < offsets.size(); first += kBitsPerByte) {
      // 25 offsets form groups of 8, 8, 8 and 1, and the first one ends in bit 24.
      const auto group =
          offsets.subspan(first, std::min<size_t>(kBitsPerByte, offsets.size() - first));
      bits.Fill(0);
      for (const Point offset : group) {
        AppendComparisons(&picture.at(margin.x + offset.x, y + offset.y), means.data(), bits);
      }
      AppendBits(bits, static_cast<int>(group.size()), &codes.at(margin.x, y));
    }
  }
}

void Census_MeanDirect(ConstView8 picture, Size window, CensusCodes codes) {
  const int count = window.width * window.height;
  ForWindows(picture, window, codes, [&](ConstView8 pixels) {
    const auto sum = static_cast<int>(SumOf(pixels));
    uint32_t code = 0;
    // Counts down, so that pixel 0 comes last and lands in the lowest bit.
    for (int i = count - 1; i >= 0; --i) {
      // Multiplying by the count avoids a division. A flat window sets no bit here, but all of
      // them in Census_TransformRows.
      code = Appended(code, count * pixels.at(i % window.width, i / window.width) > sum);
    }
    return code;
  });
}

void Census_MeanTable(ConstView8 picture, Size window, CensusOffsets offsets, CensusCodes codes) {
  const int count = window.width * window.height;
  Fill(codes, 0);
  ForWindows(picture, window, codes, [&](ConstView8 pixels) {
    const auto sum = static_cast<int>(SumOf(pixels));
    uint32_t code = 0;
    for (const Point offset : offsets.first(count - 1)) {
      code = Appended(code, count * FromCentre(pixels, offset) > sum);
    }
    // The centre takes the lowest bit, wherever the table lists it.
    return Appended(code, count * FromCentre(pixels, {}) > sum);
  });
}

void Census_CentreTable(ConstView8 picture, Size radius, CensusOffsets offsets, CensusCodes codes) {
  const Size window = {2 * radius.width + 1, 2 * radius.height + 1};
  ForWindows(picture, window, codes, [&](ConstView8 pixels) {
    uint32_t code = 0;
    // A window of 5 x 5 gives 24 bits, and `offsets` needs at least as many entries.
    for (const Point offset : offsets.first(window.area() - 1)) {
      code = Appended(code, FromCentre(pixels, offset) < FromCentre(pixels, {}));
    }
    return code;
  });
}

void Census_CentreClipped(ConstView8 picture, int radius, CensusCodes codes) {
  const auto codeAt = [&](Point centre) {
    const Rect window =
        Rect::At({centre.x - radius, centre.y - radius}, {2 * radius + 1, 2 * radius + 1})
            .ClippedTo(picture.size());
    // Clipped windows give shorter codes: with a radius of 1, 3 bits in a corner, 5 along an edge
    // and 8 inside.
    uint32_t code = 0;
    for (int y = window.top; y < window.bottom; ++y) {
      for (int x = window.left; x < window.right; ++x) {
        if (Point{x, y} == centre) continue;
        code = Appended(code, picture.at(x, y) > picture.at(centre.x, centre.y));
      }
    }
    return code;
  };
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) codes.at(x, y) = codeAt({x, y});
  }
}

}  // namespace nimbrel::stereo
