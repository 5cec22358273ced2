// The camera pictures at the working size and upright.
#pragma once

#include "base/plane.h"
#include "base/status.h"
#include "disparity/solver/bilateral_solver.h"
#include "korvane_nimbrel_front.h"
#include "parallel/bands.h"

namespace nimbrel::disparity {

// The main picture, unrectified. Its edges steer the refinement of the map.
struct Guide {
  Plane8 luma;
  Plane<Pair8> chroma;    // V, U; half the size.
  Plane<Triple8> colour;  // B, G, R.
};

// Brings a luma plane to `size`. kInvalidArgument for a side beyond the resampler's reach.
Status ScaleLuma(ParallelEngine* pool, ConstView8 src, Size size, Plane8& dst);

// From an NV21 or NV12 picture. `size` has even sides and is the size before the picture is turned
// clockwise by `degree`: 0, 90, 180 or 270.
Status PrepareGuide(ParallelEngine* pool, const ImageRecord& picture, Size size, int degree,
                    Guide& guide);

// Turns a plane clockwise by such a degree. `spare` is scratch and swaps its memory with the plane.
template <typename T>
void TurnInPlace(Plane<T>& plane, int degree, Plane<T>& spare);

// The solver for this guide, with the shadows brightened so that their edges count too. It needs
// nothing from the matching, and so runs beside it.
SolverPtr Disparity_AuxThread(ParallelEngine* pool, const Guide& guide);

}  // namespace nimbrel::disparity
