// OpenCV's 128-bit universal intrinsics: one source for NEON and SSE. Include this header rather
// than OpenCV's, which on its own would use nothing newer than SSE2.
#pragma once

#include <opencv2/core/cvdef.h>

#if defined(__SSE4_2__)
#include <nmmintrin.h>
#undef CV_SSE3
#undef CV_SSSE3
#undef CV_SSE4_1
#undef CV_SSE4_2
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#endif

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/core/saturate.hpp>
