// The discs of the still renderer, worked out independently of it.
#pragma once

#include <opencv2/core.hpp>

namespace nimbrel::test {

// The pixels of the disc of a radius from 1, as a (2r + 1)-square of 0 and 255 centred on (r, r).
// A circle is drawn with 8-connected lines; its four tips are widened by one pixel on each side
// for radii 3 and 4 and by two for radii 5 and 6; then every row is filled between its first and
// last drawn pixel, where from radius 4 on a row of one pixel is left out and the centre row takes
// the span of the row above it.
cv::Mat1b DiscPixels(int radius);

// The radius of the largest disc for a blur value from 1 to 50: the diameter is 35 working pixels
// at 50 and in proportion below, rounded down, at least 3 and made odd.
int LargestDiscRadius(int blurValue);

}  // namespace nimbrel::test
