#include "render/disc/disc_kernel.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace nimbrel::render {
namespace {

// A drawn circle ends in four single pixels, which would show as spikes. On small discs these
// tips are widened by this many pixels on each side; on larger ones they are dropped.
int TipWidening(int radius) { return radius < 3 || radius > 6 ? 0 : (radius - 1) / 2; }

cv::Mat1b DrawDisc(int radius) {
  const int last = 2 * radius;
  cv::Mat1b disc = cv::Mat1b::zeros(last + 1, last + 1);
  cv::circle(disc, {radius, radius}, radius, 255, cv::FILLED, cv::LINE_8);
  for (int i = radius - TipWidening(radius); i <= radius + TipWidening(radius); ++i) {
    disc(0, i) = disc(last, i) = disc(i, 0) = disc(i, last) = 255;
  }
  return disc;
}

DiscBank BuildBank(int largestRadius) {
  DiscBank bank;
  bank.reserve(largestRadius + 1);
  for (int radius = 0; radius <= largestRadius; ++radius) bank.push_back(DiscKernel_Build(radius));
  return bank;
}

}  // namespace

DiscKernel DiscKernel_Build(int radius) {
  const cv::Mat1b disc = DrawDisc(radius);
  const bool dropsTips = radius > 3;

  DiscKernel kernel;
  for (int y = -radius; y <= radius; ++y) {
    const int row = dropsTips && y == 0 ? -1 : y;
    const int reach = cv::countNonZero(disc.row(row + radius)) / 2;
    if (dropsTips && reach == 0) continue;

    if (kernel.rects.empty() || kernel.rects.back().left != -reach) {
      kernel.rects.push_back({-reach, y, reach + 1, y});
    }
    ++kernel.rects.back().bottom;
    kernel.area += 2 * reach + 1;
  }
  return kernel;
}

KernelBanks Bokeh_BuildKernelBank(int diameter) {
  const int radius = std::max(diameter / 2, 1);
  return {BuildBank(radius), BuildBank(std::max(radius / 2, 1))};
}

}  // namespace nimbrel::render
