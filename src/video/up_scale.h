#pragma once

#include "base/plane.h"

namespace nimbrel::video {

// image::UpScale2x_VU for one channel: even columns and rows lie on a source sample, odd ones
// halfway to the next. A side of `dst` may be one longer than twice the source's.
void VideoVizedar_UpScale2x(ConstView8 src, View8 dst);

}  // namespace nimbrel::video
