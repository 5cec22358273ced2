// The work that is done once for each picture.
#pragma once

#include "base/plane.h"
#include "render/context.h"

namespace nimbrel::render {

// Half the picture's size, or all of it when the picture is smaller than its map.
Size WorkingSize(Size picture, Size map);

// Derives the working planes from the bound source, and the edge mask and the stretched copy from
// the map. No side of the working size may be below 2.
void BokehCtx_Prepare(BokehContext& ctx, ConstView8 map);

}  // namespace nimbrel::render
