// How the exported rendering function speaks to the renderer.
#pragma once

namespace nimbrel::interface {

// The renderer's blur value, 0..50, for an application's blur level, which may lie outside 0..100.
int BlurValueOf(int level);

}  // namespace nimbrel::interface
