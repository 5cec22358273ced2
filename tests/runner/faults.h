// Makes a chosen request for a resource fail, and counts the platform memory that is held.
#pragma once

#include <cstdint>

namespace nimbrel::test {

enum class Resource {
  kPlatformMemory,  // MMemAlloc
  kThread,          // pthread_create
  kOperatorNew,     // The library's own new expressions, which then throw std::bad_alloc
  kOpenCvMatrix,    // Pixels of a cv::Mat, which OpenCV then reports as cv::Error::StsNoMem
};
inline constexpr Resource kAllResources[] = {Resource::kPlatformMemory, Resource::kThread,
                                             Resource::kOperatorNew, Resource::kOpenCvMatrix};

// While it lives, request number `n` (from 0, over all threads) is refused.
class FailNth {
 public:
  FailNth(Resource resource, int n);
  ~FailNth();
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;

  // Whether that many requests have been made.
  bool struck() const;

 private:
  Resource resource_;
};

// Blocks that MMemAlloc has handed out and MMemFree has not yet taken back, over all threads.
int64_t LivePlatformBlocks();

}  // namespace nimbrel::test
