// The way of a pair to the vision processor, and of its result back. The processor wants pictures
// of its own size in which nearer things lie further left in the right one, and searches from 0.
#pragma once

#include <optional>

#include "base/plane.h"
#include "platform/cvp/cvp.h"
#include "stereo/types.h"

namespace nimbrel::stereo {

struct PairViews {
  View8 left;
  View8 right;
};

// How the pair lies, by the matcher's rectification, and how far the processor searches.
struct PairLayout {
  int degree = 0;
  DisparityRange range;   // In matching pixels.
  int configuredMin = 0;  // The range's minimum when the engine was set up; used at degree code 0.
  int count = 0;          // The processor's disparities, 0 to count - 1; 0 for no bound.
};

// How the pair is handed to the processor.
struct PairPlacement {
  // The disparity that becomes the processor's 0, along an axis of the matcher's pixels on which
  // nearer is larger.
  int start = 0;
  // Of the processor's columns, those that the pair fills; each of the others repeats the last.
  int filledWidth = 0;
};

// The processor's search starts at the range's far end where that lies beyond 0, else at 0; at
// degree code 0 it starts, for a range that reaches below 0, at the far end of the range that the
// engine was set up with. What the search must reach, along an axis on which nearer is larger: from
// that start, or from the range's far end where that lies farther, to its near end.
DisparityRange CvpDepthEngine_Reached(const PairLayout& layout);

// A range that the search covers from its start is searched from there, with the pair at full
// length. For a deeper one the pair is squeezed along the disparity's axis until the processor's
// count reaches from the far end of CvpDepthEngine_Reached to the range's near end. Squeezed to
// half of its length, a pair whose search still falls short keeps the nearest disparities that the
// count reaches.
PairPlacement CvpDepthEngine_Place(const PairLayout& layout, Size pairSize, Size inputSize);

// Turns or mirrors the pair, moves the right picture as CvpDepthEngine_Place says and scales both
// into `inputs`. Mirroring and moving happen in place; `turned` is scratch.
PairPlacement CvpDepthEngine_PrepareInputs(PairViews pair, PairViews inputs,
                                           const PairLayout& layout, Plane8& turned);

// Samples the outputs for images of `imageSize`, of which the pair fills `filledWidth` columns,
// into two planes of one size, which lie like the pair did. The mask is 255 where the disparity is
// valid and 0 elsewhere.
void CvpDepthEngine_UnpackOutput(const DfsOutputs& outputs, Size imageSize, int filledWidth,
                                 int degree, View8 disparity, View8 mask);

}  // namespace nimbrel::stereo
