// The engine's second driver: from a picture and its depth to the refocused picture.
#pragma once

#include "base/bytes.h"
#include "base/status.h"
#include "korvane_nimbrel_front.h"
#include "still/image_engine.h"

namespace nimbrel::still {

// Whether the next Bokeh_Process reads its record: only a render-only engine without a map does.
bool Bokeh_NeedsRecord(const ImageEngine& engine);

// The pixel of the map under the focus point, which is first brought onto the picture.
Point Bokeh_FocusOnMap(const FocusParam& focus, Size picture, Size map);

// `focus.level` is a blur value: 50 gives discs 35 working pixels across, and 0 a copy. A pitch of
// 0 stands for packed rows. The picture is analysed on the first call, and again only after a
// reset, a new shot, or a change of either picture's size or format.
//
// A malformed picture (kInvalidArgument) and missing or damaged depth (kBadState) leave `dst`
// untouched. After any other failure it holds the picture unblurred, if the formats allow it.
Status Bokeh_Process(ImageEngine& engine, ConstBytes record, const ImageRecord& src,
                     const FocusParam& focus, const ImageRecord& dst);

}  // namespace nimbrel::still
