#include "support/portrait.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

extern "C" {
unsigned char* stbi_load(const char* file, int* width, int* height, int* channels, int wanted);
void stbi_image_free(void* pixels);
}

namespace nimbrel::test {

cv::Mat3b Portrait() {
  static const cv::Mat3b portrait = [] {
    const std::string path = NIMBREL_PHOTOS "/astronaut.png";
    if (!std::filesystem::exists(path)) {
      // A test run from the build alone fetches it, where it can.
      const std::string fetch =
          NIMBREL_SOURCE_DIR "/scripts/fetch_portrait.sh " NIMBREL_PHOTOS " >/dev/null 2>&1";
      static_cast<void>(std::system(fetch.c_str()));
    }
    int width = 0;
    int height = 0;
    int channels = 0;
    unsigned char* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
    if (!rgb) return cv::Mat3b();
    cv::Mat3b bgr;
    cv::cvtColor(cv::Mat(height, width, CV_8UC3, rgb), bgr, cv::COLOR_RGB2BGR);
    stbi_image_free(rgb);
    return bgr;
  }();
  EXPECT_FALSE(portrait.empty()) << "Run scripts/fetch_portrait.sh to fetch " NIMBREL_PHOTOS
                                    "/astronaut.png";
  return portrait;
}

}  // namespace nimbrel::test
