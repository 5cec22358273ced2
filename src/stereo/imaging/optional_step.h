#pragma once

#include <new>

namespace nimbrel::stereo {

// Runs a clean-up step that a map can do without, and ignores its lack of memory. The step must
// allocate before it writes, so that it either happens or leaves the map as it was.
template <typename Step>
void IfMemoryAllows(const Step& step) {
  try {
    step();
  } catch (const std::bad_alloc&) {
    return;
  }
}

}  // namespace nimbrel::stereo
