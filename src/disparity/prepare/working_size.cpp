/*
 * Divides the input by a whole number unless a size is requested, and makes either result even.
 */
#include "disparity/prepare/working_size.h"

namespace nimbrel::disparity {
namespace {

int LongestSideOf(int sizeClass) {
  switch (sizeClass) {
    case 1:
      return 1008;
    case 2:
      return 800;
    case 3:
      return 640;
    default:
      return 1080;
  }
}

}  // namespace

Size WorkingSize(Size input, const WorkingSizeRule& rule) {
  // A longer side of 1080 stays whole under the default limit; 1081 is halved.
  const int divisor = input.longerSide() / (LongestSideOf(rule.sizeClass) + 1) + 1;
  const Size size = rule.requested.empty() ? input / divisor : rule.requested;
  return size / 2 * 2;
}

}  // namespace nimbrel::disparity
