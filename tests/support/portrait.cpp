/*
 * Loads the portrait once per process, trying the fetch script first if the file is absent, and
 * keeps the result for later calls, even an empty one.
 */
#include "support/portrait.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/photo_scene.h"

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
    return cv::Mat3b(ReadPicture(path, 3));
  }();
  // Outside the initialiser, so every test that gets an empty picture fails, not just the first.
  EXPECT_FALSE(portrait.empty()) << "Run scripts/fetch_portrait.sh to fetch " NIMBREL_PHOTOS
                                    "/astronaut.png";
  // Shares its pixels with later callers; clone before drawing on it.
  return portrait;
}

}  // namespace nimbrel::test
