#pragma once

#include <opencv2/core/utility.hpp>

namespace nimbrel {

class ParallelEngine;

// cv::parallel_for_ on one of our pools: `range` is cut into `stripes` nearly equal chunks, at
// most 16; a count that is not positive asks for as many as possible. Without a pool the body
// gets the whole range on the calling thread.
void ParallelEngine_For(ParallelEngine* pool, const cv::Range& range,
                        const cv::ParallelLoopBody& body, double stripes);

}  // namespace nimbrel
