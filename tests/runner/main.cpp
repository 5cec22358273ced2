#include <gmock/gmock.h>
#include <opencv2/core/utility.hpp>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  // OpenCV's own threads come from a library that the sanitizers cannot see into.
  cv::setNumThreads(0);
  return RUN_ALL_TESTS();
}
