// The other way to render: what is out of focus fades to black instead of being blurred.
#pragma once

#include "base/status.h"
#include "render/context.h"

namespace nimbrel::render {

// Writes the context's dstImage; follows Bokeh_LayerMasksMode6. kUnsupported, with nothing written,
// unless both pictures have twice the working size.
Status Bokeh_Compose(BokehContext& ctx);

}  // namespace nimbrel::render
