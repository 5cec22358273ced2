// The text file that keeps a matcher's rectification: read into a matcher, which must either take
// the whole file or keep what it had; what it took is written and read back alike.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "stereo/matcher/homography_file.h"
#include "stereo/matcher/stereo_match.h"

namespace nimbrel::fuzz {
namespace {

constexpr Size kWorkSize = {480, 270};
constexpr geometry::Mat3d kLeft = {{1.01, 0.002, -3.5, -0.001, 0.99, 2.25, 1e-5, -2e-5, 1}};

const std::string& Folder() {
  static const std::string folder = [] {
    std::string name = "/tmp/nimbrel-homography-XXXXXX";
    NIMBREL_FUZZ_REQUIRE(mkdtemp(name.data()) != nullptr);
    return name;
  }();
  return folder;
}

void Write(const std::string& path, const uint8_t* bytes, size_t length) {
  FILE* file = std::fopen(path.c_str(), "wb");
  NIMBREL_FUZZ_REQUIRE(file != nullptr);
  std::fwrite(bytes, 1, length, file);
  std::fclose(file);
}

stereo::MatcherPtr NewMatcher() {
  stereo::MatcherPtr matcher =
      StereoMatch_Create(kWorkSize, kWorkSize, stereo::Mode::kVideo, nullptr);
  NIMBREL_FUZZ_REQUIRE(matcher != nullptr);
  matcher->rectification.homographies.left = kLeft;
  matcher->rectification.range = {-7, 23};
  return matcher;
}

bool Finite(const geometry::Mat3d& m) {
  for (int i = 0; i < 9; ++i) {
    if (!std::isfinite(m[i])) return false;
  }
  return true;
}

bool SameBytes(const stereo::Rectification& a, const stereo::Rectification& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  const std::string identity = "1 0 0 0 1 0 0 0 1\n";
  WriteSeedsIfAsked({
      text("480 270\n" + identity + identity + "-5 20\n"),
      text("960 540\n1.01 0.002 -3.5 -0.001 0.99 2.25 1e-5 -2e-5 1\n"
           "0.98 -0.003 4.125 0.002 1.02 -1.5 -1e-5 3e-5 1\n-7 23\n"),
      text("480 270\n" + identity + "1 0 0 0 1 0 0 0 0\n0 9\n"),
  });
  // The reader's complaint about each damaged file, written to the log at every input.
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  static const nimbrel::stereo::MatcherPtr matcher = NewMatcher();
  const std::string path = Folder() + "/homography.txt";
  Write(path, bytes, length);

  const nimbrel::stereo::Rectification before = matcher->rectification;
  if (!nimbrel::stereo::StereoMatch_LoadHomography(path.c_str(), *matcher)) {
    NIMBREL_FUZZ_REQUIRE(
        SameBytes(before, matcher->rectification));  // A damaged file changes nothing.
    return 0;
  }
  const nimbrel::stereo::Rectification taken = matcher->rectification;
  NIMBREL_FUZZ_REQUIRE(Finite(taken.homographies.left) && Finite(taken.homographies.right));
  NIMBREL_FUZZ_REQUIRE(taken.range.min <= taken.range.max);

  // What was taken survives a save and a load into a fresh matcher.
  const std::string copy = Folder() + "/copy.txt";
  NIMBREL_FUZZ_REQUIRE(nimbrel::stereo::StereoMatch_SaveHomography(copy.c_str(), *matcher));
  const nimbrel::stereo::MatcherPtr other = NewMatcher();
  NIMBREL_FUZZ_REQUIRE(nimbrel::stereo::StereoMatch_LoadHomography(copy.c_str(), *other));
  NIMBREL_FUZZ_REQUIRE(other->rectification.range.min == taken.range.min &&
                       other->rectification.range.max == taken.range.max);
  matcher->rectification = before;
  return 0;
}
