// The trained tables, built into the library from the .bin files beside this header.
#pragma once

#include <cstdint>
#include <span>

#include "face/cascade/model_layout.h"

namespace nimbrel::face {

// The table of a built-in model, in the format its family's loader reads.
std::span<const uint8_t> FaceModel_Table(FaceModel model);

}  // namespace nimbrel::face
