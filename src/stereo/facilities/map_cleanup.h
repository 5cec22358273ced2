// Clean-ups of an 8-bit disparity map that the depth engines do not run: a half-size refinement
// guided by the colour picture, a full one that also paints the faces, short-hole filling, and two
// blends with the previous frame. Maps are one byte a pixel; a value at or above `invalid` (1 to
// 255) marks a pixel without disparity.
#pragma once

#include <array>
#include <cstdint>

#include "base/face_list.h"
#include "base/plane.h"
#include "base/status.h"
#include "image/image_record.h"
#include "stereo/refine/temporal_blend.h"

namespace nimbrel::stereo {

// The first three bytes of a refined map carry this state instead of disparity.
struct FocusHeader {
  static constexpr uint8_t kMarker = 161;
  uint8_t marker = 255;  // kMarker when the rest is valid.
  uint8_t state = 0;     // 0 or 1.
  uint8_t count = 0;     // Of successive updates that disagreed with the state.
};

// Nothing happens to a map of fewer than three pixels.
FocusHeader FocusHeader_Read(ConstView8 map);
void FocusHeader_Write(View8 map, FocusHeader header);

// Each value becomes 0.8 of itself plus 0.2 of the previous map's mean over 7 x 7 pixels, weighted
// by how near each one's previous gray is to the current gray of the pixel. All planes have one
// size.
void Disparity_BlendPrevious7x7(View8 disparity, ConstView8 currentGray,
                                ConstView8 previousDisparity, ConstView8 previousGray);

inline void Disparity_BlendWithPrevious(View8 disparity, ConstView<Triple8> guide,
                                        ConstView8 previousDisparity,
                                        ConstView<Triple8> previousGuide, Shift motion,
                                        float weight) {
  Disparity_TemporalBlend(disparity, guide, previousDisparity, previousGuide, motion, weight);
}

// Solves, filters and smooths the map at half size, where disparity is taken as nearness, and
// doubles it back. The picture, of any format that Image_SampleZoom2x2 reads, is at least half the
// map's size and guides the solve. kInvalidArgument for a map with a side below 2 and the
// sampler's status otherwise; the map then stays as it is, also with kNoMemory.
Status Disparity_RefineHalfScale(View8 disparity, const ImageRecord& image) noexcept;

// Fills the gaps of up to 50 pixels along columns, then rows, from their farther end (the larger
// value), and a few pixels at each edge from the nearest valid one. `mask` (255 where the map is
// invalid) and `distance` are scratch planes of the map's size. The frame of the map becomes 255
// first. Along a row, a valid pixel also rises to the gap's fill value where the column pass has
// filled it from further away than the row's nearer end.
void Disparity_FillShortRuns(View8 disparity, View8 mask, View8 distance, int invalid);

// Trims the rare values at both ends of the histogram, fills short holes, solves against the
// guide, turns disparity into distance below the level that the nearest thirty-second of the map
// reaches, blends 0.6 of `previous` (empty for none) in, and paints each face's depth (the mean of
// its box and of a walk from its centre towards its neck) on a disc over it and on one eight
// pixels towards its crown. The map has the guide's size; the header of
// `previous` (or a fresh one) is carried into it. False when the guide is empty, memory runs out
// or no pixel is valid (the map is then `invalid` everywhere but the header).
bool Disparity_RefineWithFaces(ConstView8 previous, ConstView<Triple8> guide, View8 map,
                               int invalid, const FaceList* faces,
                               MemoryContext context = kDefaultHeap) noexcept;

// Whether the mean around (x, y) lies more than one level below the level that the nearest
// fiftieth of the map reaches, debounced in the map's header: a changed answer takes effect on
// the tenth successive call that gives it. 0 for an empty map or a point outside it.
int Disparity_FocusStateUpdate(View8 map, int x, int y);

}  // namespace nimbrel::stereo
