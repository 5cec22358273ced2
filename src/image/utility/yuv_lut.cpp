/*
 * Looks up a class for each pixel or 2 x 2 block and writes it into the picture's fourth plane.
 * Both entry points run Check before they build a Classifier, whose views reach the planes without
 * further tests.
 */
#include "image/utility/yuv_lut.h"

#include <algorithm>

#include "image/utility/checks.h"

namespace nimbrel::image {
namespace {

constexpr int kClassPlane = 3;

struct Classifier {
  Classifier(const ImageRecord& image, YuvLut lut)
      : luma(LumaOf(image)),
        u(PlaneOf(image, 1)),
        v(PlaneOf(image, 2)),
        classes{image.plane[kClassPlane], image.width, image.height, image.pitch[kClassPlane]},
        table(lut) {}

  uint8_t ClassOf(int x, int y) const {
    // The 13 bits end at 8191, the table's last index. Y 200, U 100 and V 150 give 6 << 10 | 12 <<
    // 5 | 18 = 6546. Chroma is halved across but not down, hence x / 2 beside a plain y.
    return table[(luma.at(x, y) >> 5) << 10 | (u.at(x / 2, y) >> 3) << 5 | v.at(x / 2, y) >> 3];
  }

  ConstView8 luma, u, v;
  View8 classes;
  YuvLut table;
};

KernelStatus Check(const ImageRecord& image) {
  if (image.format != TD_COLOR_FMT_YUV422_PLANAR || std::ranges::count(image.plane, nullptr) != 0) {
    return KernelStatus::kNullPointer;
  }
  // An empty picture succeeds before its pitches are looked at.
  if (image.height == 0) return KernelStatus::kOk;
  const bool usable = CheckImage(image) == Status::kOk && image.pitch[kClassPlane] >= image.width;
  return usable ? KernelStatus::kOk : KernelStatus::kUnsupported;
}

}  // namespace

KernelStatus YuvLut_MapPixels(const ImageRecord& image, YuvLut table, std::optional<Rect> rect) {
  NIMBREL_RETURN_IF_ERROR(Check(image));
  const std::optional<Rect> area = AreaWithin(SizeOf(image), rect);
  if (!area) return KernelStatus::kUnsupported;
  const Classifier picture(image, table);
  // Comes after the rectangle is accepted, so a refused one leaves the old classes in place.
  Fill(picture.classes, 0);
  const int right = std::min(area->right, 2 * picture.u.width);
  for (int y = area->top; y < area->bottom; ++y) {
    for (int x = area->left; x < right; ++x) picture.classes.at(x, y) = picture.ClassOf(x, y);
  }
  return KernelStatus::kOk;
}

KernelStatus YuvLut_MapBlocks(const ImageRecord& image, YuvLut table) {
  NIMBREL_RETURN_IF_ERROR(Check(image));
  const Classifier picture(image, table);
  // Nothing is cleared here: an odd last row or column keeps its earlier bytes.
  for (int y = 0; y + 1 < image.height; y += 2) {
    for (int x = 0; x + 1 < image.width; x += 2) {
      Fill(picture.classes.Crop(Rect::At({x, y}, {2, 2})), picture.ClassOf(x, y));
    }
  }
  return KernelStatus::kOk;
}

}  // namespace nimbrel::image
