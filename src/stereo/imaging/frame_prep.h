// Sampling a camera frame through maps into the matcher's small pictures.
//
// The destination has the size of the maps, whose positions may be anything. A frame that
// CanSampleFrame refuses leaves it as it was.
#pragma once

#include "base/plane.h"
#include "geometry/rectify_maps.h"
#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"

namespace nimbrel::stereo {

inline constexpr int kMinFrameSide = 4;

// A sound record in NV12, NV21, YV12, GRAY, BGR24 or RGB24, with no side below kMinFrameSide.
bool CanSampleFrame(const ImageRecord& frame);

// The brightness around each position. From luma: the mean of 4 x 4 pixels, moved into the frame.
// From the other formats: the mean of 2 x 2 pixels, or 0 outside.
void StereoPrep_RemapGrayRows(const ImageRecord& frame, const geometry::RemapTable& maps, Rows rows,
                              View8 dst);

inline void StereoPrep_RemapGray(const ImageRecord& frame, const geometry::RemapTable& maps,
                                 View8 dst) {
  StereoPrep_RemapGrayRows(frame, maps, {0, dst.height}, dst);
}

// The mean colour of 2 x 2 pixels at each position, moved into the frame: Y, U, V from NV21; Y, V,
// U from NV12 and YV12; the frame's own order from BGR24 and RGB24. GRAY is interpolated and gets
// neutral chroma.
void StereoPrep_RemapGuide(const ImageRecord& frame, const geometry::RemapTable& maps,
                           PlaneView<Triple8> dst);

}  // namespace nimbrel::stereo
