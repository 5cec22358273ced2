// Tables that rectify the pictures of a calibrated camera pair.
//
// Both rectified pictures look the way the main camera does, through its lens without distortion,
// scaled to the size of the tables. The translation and the tangential distortion play no role.
//
// Every routine returns kBadState for a calibration that has no such view: one that turns part of
// it behind the auxiliary camera, or whose numbers give positions that are not finite. The tables
// are then unusable. The pool may be null.
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "geometry/calibration.h"
#include "geometry/distortion.h"
#include "parallel/bands.h"

namespace nimbrel::geometry {

// For each rectified pixel, the position in the source picture that shows it, in pixels. The
// positions may lie far outside that picture.
struct RemapTable {
  Plane<float> x;
  Plane<float> y;

  Size size() const { return x.size(); }
};

// The main camera at the scale of the tables.
using RectifyPlaneModel = CameraModel<float>;

struct RectifySizes {
  Size main;  // Of the pictures that arrive.
  Size aux;
  Size map;  // Of the tables. No side of the three is 0.

  friend bool operator==(const RectifySizes&, const RectifySizes&) = default;
};

struct RectifyMapPair {
  RemapTable main;
  RemapTable aux;
  RectifyPlaneModel model{};
};

enum class CurveUse {
  kTailsOnly = 0,  // The curves come from k1 to k3; those given replace their last samples.
  kComplete = 1,   // The curves given are used as they are, provided that there are two.
};

// Takes the distortion from the coefficients k1 to k3.
Status Rectify_WarpPair(ParallelEngine* pool, const RectifyCalib& calib, const RectifySizes& sizes,
                        RectifyMapPair& maps);

// Takes the distortion from curves; either may be null.
Status Rectify_WarpPairRemap(ParallelEngine* pool, const RectifyCalib& calib,
                             const RectifySizes& sizes, CurveUse use, const DistortCurve* mainCurve,
                             const DistortCurve* auxCurve, RectifyMapPair& maps);

// Where each rectified pixel lies in the main picture, once that is scaled to the table's size.
// Always uses the coefficients.
Status Rectify_WarpPlane(ParallelEngine* pool, const RectifyPlaneModel& model, Size size,
                         RemapTable& table);

}  // namespace nimbrel::geometry
