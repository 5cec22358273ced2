// The exported function that renders a still picture.
#include "interface/still_render.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "interface/disparity_block.h"
#include "interface/export.h"
#include "interface/still_handle.h"
#include "still/process.h"

namespace nimbrel::interface {
namespace {

constexpr int kHighlightGain = 2;
constexpr int kHighlightWeight = 24;

// From the application's level to the renderer's blur value. It starts slowly, because the eye is
// most sensitive to small changes of a slight blur.
constexpr std::array<uint8_t, 101> kBlurLevelCurve = {
    0,  0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  4,  4,  4,  5,  5,  6,  6,  6,  7,
    7,  7,  8,  8,  9,  9,  9,  10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 14, 14, 15, 15,
    16, 16, 17, 17, 17, 18, 18, 19, 19, 20, 20, 21, 21, 22, 22, 23, 23, 24, 25, 25, 26,
    26, 27, 27, 28, 29, 29, 30, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 37, 37, 38, 38,
    39, 40, 41, 41, 42, 43, 43, 44, 45, 45, 46, 46, 47, 48, 49, 49, 50};

// Turns the level into a blur value, sets the render mode and leaves the picture to Bokeh_Process.
// `focus` comes by value, so the application's own struct keeps its level.
Status Process(still::ImageEngine& engine, ConstBytes data, const ImageRecord& src,
               FocusParam focus, const ImageRecord& dst) {
  focus.level = BlurValueOf(focus.level);
  ImageEngine_SetRenderMode(engine, kHighlightGain, kHighlightWeight);

  // Has to live until Bokeh_Process returns, because after unpacking `data` is just a view of this
  // buffer.
  Buffer<uint8_t> unpacked;
  // Unpacking is skipped when the engine has no need of the record; the bytes then go on as they
  // came. A block that cannot be read ends the call before rendering.
  if (Bokeh_NeedsRecord(engine) && DisparityPack_IsPacked(data)) {
    NIMBREL_RETURN_IF_ERROR(DisparityPack_Read(data, unpacked));
    data = unpacked;
  }
  return Bokeh_Process(engine, data, src, focus, dst);
}

}  // namespace

// The clamp keeps the index inside the 101 entries: level 150 is read as 100 and gives 50, level
// 50 gives 19, and level 2 still gives 0.
int BlurValueOf(int level) { return kBlurLevelCurve[std::clamp(level, 0, 100)]; }

}  // namespace nimbrel::interface

int32_t ZEB_PXDM_Process_Front(PxdmHandle* handle, const void* block, int32_t size,
                               const ImageRecord* src, const FocusParam* focus,
                               const ImageRecord* dst) {
  using namespace nimbrel::interface;
  if (!handle || !block || !src || !focus || !dst) return NIMBREL_INVALID_ARGUMENT;
  return Export([&] { return Process(*handle->engine, BytesOf(block, size), *src, *focus, *dst); });
}
