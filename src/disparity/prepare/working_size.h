// The reduced size at which the depth of a still picture is measured.
#pragma once

#include "base/shapes.h"

namespace nimbrel::disparity {

struct WorkingSizeRule {
  int sizeClass = 0;  // 1, 2 or 3 limit the longer side to 1008, 800 or 640; all others to 1080.
  Size requested;     // Unless it is empty, this size is taken whatever the input.
};

// The input divided by the smallest whole number that meets the limit. Both sides are rounded down
// to even numbers, so a sliver of a picture has an empty working size.
Size WorkingSize(Size input, const WorkingSizeRule& rule);

}  // namespace nimbrel::disparity
