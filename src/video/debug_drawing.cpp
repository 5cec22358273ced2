/*
 * Draws diagnostics into a frame that is already rendered, by copying small grey pictures into its
 * luma and overwriting bytes of its chroma. Shapes are worked out in frame or plane coordinates
 * and cut to the plane just before writing, so they may start or end outside it. Plane 1 is
 * addressed as interleaved chroma: x counts bytes, and a row stands for two rows of luma.
 */
#include "video/debug_drawing.h"

#include <algorithm>
#include <array>

#include "base/numeric.h"
#include "image/image_record.h"

namespace nimbrel::video {
namespace {

constexpr uint8_t kNeutralChroma = 128;
constexpr uint8_t kBrightMark = 235;
constexpr uint8_t kDarkMark = 15;

constexpr Size kMarkSize = {100, 50};  // Bytes and rows of the chroma plane.
// In bytes. It exceeds the mark's width of 100, which leaves a gap of 10, and it is even, so both
// marks tint the same channel.
constexpr int kResetMarkOffset = 110;

// How far the head reaches beyond each edge of the face, in units of its shorter side.
struct Margins {
  float left, top, right, bottom;
};

// By face code; the first serves every other code.
constexpr std::array<Margins, 5> kHeadMargins = {{{0.9f, 0.9f, 0.9f, 0.9f},
                                                  {0.5f, 0.9f, 0.5f, -0.1f},
                                                  {0.9f, 0.5f, -0.1f, 0.5f},
                                                  {0.5f, -0.1f, 0.5f, 0.9f},
                                                  {-0.1f, 0.5f, 0.9f, 0.5f}}};

// Sets every second byte of the area: one channel of interleaved chroma.
void Tint(View8 chroma, Rect area, uint8_t value) {
  // The parity of the left edge selects the channel: from 6 the loop writes bytes 6, 8 and so on,
  // from 7 the other byte of each pair.
  const Rect inside = area.ClippedTo(chroma.size());
  for (int y = inside.top; y < inside.bottom; ++y) {
    for (int x = inside.left; x < inside.right; x += 2) chroma.at(x, y) = value;
  }
}

// A grey picture at the top of the frame.
void Inset(const ImageRecord& dst, ConstView8 picture, int lumaLeft, int chromaLeft) {
  const View8 luma = image::LumaOf(dst);
  const Rect area = Rect::At({lumaLeft, 0}, picture.size()).ClippedTo(luma.size());
  // The crop skips what was cut off on the left: at lumaLeft -20 the area starts at 0 and the
  // picture is read from its column 20.
  Copy(picture.Crop(Rect::At({area.left - lumaLeft, 0}, area.size())), luma.Crop(area));

  const View8 chroma = image::PlaneOf(dst, 1);
  const Rect chromaArea = Rect::At({chromaLeft, 0}, {picture.width, picture.height / 2});
  Fill(chroma.Crop(chromaArea.ClippedTo(chroma.size())), kNeutralChroma);
}

}  // namespace

void DrawOverlay(const ImageRecord& dst, ConstView8 map, ConstView8 weights,
                 const FaceList& faces) {
  Inset(dst, map, 0, 0);
  // The chroma starts one byte further left to begin on a whole pair when both widths are even:
  // 640 and 160 give 479 for the luma and 478 for the chroma.
  Inset(dst, weights, dst.width - weights.width - 1, dst.width - weights.width - 2);
  for (const Face& face : faces) VideoVizedar_FaceBox(dst, face);
}

void DrawMarks(const ImageRecord& dst, bool held, bool matcherReset) {
  const View8 chroma = image::PlaneOf(dst, 1);
  // A byte offset into the plane, which markAt splits into row and column. Height 480 and pitch
  // 640 give 19200 + 560 + 640 = 20400, which is row 31, byte 560.
  const ptrdiff_t start = dst.height * chroma.pitch / 16 + 7 * chroma.pitch / 8 + chroma.pitch;
  const auto markAt = [&](ptrdiff_t offset) {
    return Rect::At(
        {static_cast<int>(offset % chroma.pitch), static_cast<int>(offset / chroma.pitch)},
        kMarkSize);
  };
  if (held) Tint(chroma, markAt(start), kBrightMark);
  if (matcherReset) Tint(chroma, markAt(start + kResetMarkOffset), kDarkMark);
}

void VideoVizedar_FaceBox(const ImageRecord& dst, const Face& face) {
  const Margins& margins = kHeadMargins[face.code >= 1 && face.code <= 4 ? face.code : 0];
  const Rect& box = face.box;
  const auto side = static_cast<float>(std::min(box.width(), box.height()));
  const int left = std::max(Saturate<int>(box.left - margins.left * side), 0);
  const int top = std::max(Saturate<int>(box.top - margins.top * side), 0);
  const int right = std::min(Saturate<int>(box.right + margins.right * side), dst.width - 1);
  const int bottom = std::min(Saturate<int>(box.bottom + margins.bottom * side), dst.height - 1);
  if (left >= right) return;
  // Halved because the chroma has half the rows. A bottom of 0 gives row -1, which Tint clips
  // away.
  for (int row : {top / 2, bottom / 2 - 1}) {
    Tint(image::PlaneOf(dst, 1), {left + 1, row, right + 1, row + 1}, kBrightMark);
  }
}

}  // namespace nimbrel::video
