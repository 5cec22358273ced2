// The INI file with which the vision processor's settings can be overridden: read, turned into
// settings, and used for a depth run on a small pair.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "stereo/hardware/cvp_depth_engine.h"
#include "stereo/hardware/cvp_settings.h"
#include "stereo/hardware/ini_reader.h"

namespace nimbrel::fuzz {
namespace {

constexpr Size kSceneSize = {64, 48};
// 128 by 96 is 12288, the size that the second seed asks for; the test in Run is for larger, so
// that seed still reaches the depth run.
constexpr int64_t kLargestRun = 128 * 96;  // Larger processor pictures only take longer.

// The folder is made on first use and kept for the process. mkdtemp fills in the X's in place,
// hence the non-const data().
const std::string& FilePath() {
  static const std::string path = [] {
    std::string folder = "/tmp/nimbrel-ini-XXXXXX";
    NIMBREL_FUZZ_REQUIRE(mkdtemp(folder.data()) != nullptr);
    return folder + "/config.txt";
  }();
  return path;
}

// Mode "wb" empties the file first, so nothing of a longer earlier input is left behind a shorter
// one.
void Write(const uint8_t* bytes, size_t length) {
  FILE* file = std::fopen(FilePath().c_str(), "wb");
  NIMBREL_FUZZ_REQUIRE(file != nullptr);
  std::fwrite(bytes, 1, length, file);
  std::fclose(file);
}

void Read() {
  stereo::IniReader reader;
  stereo::IniReader_Load(reader, FilePath().c_str());
  for (const stereo::IniSection& section : reader.sections) {
    // A name of 63 characters is the longest that the reader may keep, for sections as for keys.
    NIMBREL_FUZZ_REQUIRE(section.name.size() <= 63);
    // Only the first section of a name is looked up.
    const bool first =
        &*std::ranges::find(reader.sections, section.name, &stereo::IniSection::name) == &section;
    for (const stereo::IniKey& key : section.keys) {
      NIMBREL_FUZZ_REQUIRE(key.key.size() <= 63);
      // Looking up by name finds the first section of that name. With two [Preview] sections, a
      // key that stands only in the second may have no value, but one in the first must give an
      // integer.
      NIMBREL_FUZZ_REQUIRE(stereo::IniReader_Integer(reader, section.name, key.key).has_value() ||
                           !first);
    }
  }
}

// At 64 by 48 the near rectangle covers x 17 to 47 and y 13 to 35. Its shift of 5 and the
// background's 1 both have a size within the job's range of -8 to 8.
void LoadScene(stereo::DepthJob& job) {
  const Scene scene = {5, 3, 1, 5};
  job.leftGray = Plane8(kSceneSize);
  job.rightGray = Plane8(kSceneSize);
  job.leftRect = Plane<Triple8>(kSceneSize);
  for (int y = 0; y < kSceneSize.height; ++y) {
    for (int x = 0; x < kSceneSize.width; ++x) {
      job.leftGray.view().at(x, y) = scene.Sample(0, x, y, 0, kSceneSize);
      job.rightGray.view().at(x, y) = scene.Sample(1, x, y, 0, kSceneSize);
      const uint8_t v = job.leftGray.view().at(x, y);
      job.leftRect.view().at(x, y) = {v, 128, 128};
    }
  }
  job.taskDisparity = Plane8::Filled(kSceneSize, 0);
  job.range = {-8, 8};
  job.blendWeight = 0.5f;
}

// The limits are checked before the size test, so settings too large for a depth run are still
// checked.
void Run() {
  const stereo::CvpSettings settings = stereo::CvpSettings_Read(FilePath().c_str(), {-8, 8}, 64);
  const Size side = settings.imageSize;
  NIMBREL_FUZZ_REQUIRE(side.width >= 16 && side.width <= 4096 && side.width % 4 == 0);
  NIMBREL_FUZZ_REQUIRE(side.height >= 16 && side.height <= 4096 && side.height % 4 == 0);
  NIMBREL_FUZZ_REQUIRE(settings.dfs.maxDisparity >= 4 && settings.dfs.maxDisparity <= 255);
  if (side.area() > kLargestRun) return;

  stereo::CvpDepthTask task(FilePath().c_str());
  stereo::DepthJob job;
  LoadScene(job);
  // One task and one job serve both frames, so the second run meets whatever the first left in
  // them.
  for (int frame = 0; frame < 2; ++frame) {
    // The status is dropped: a depth run that fails is an accepted outcome here.
    static_cast<void>(CatchAll([&] { return task.Run(job) ? Status::kOk : Status::kFailed; }));
  }
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto text = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  WriteSeedsIfAsked({
      text("[Preview]\nimgWidth_CVP=64\nimgHeight_CVP=48\n"),
      text("# debug\n[Preview]\nimgWidth_CVP = 128\nimgHeight_CVP = 96\nnMaxDisparity=16\n"
           "stepDisp=4\nnDisparityOffset=-3\nbOcclusionMaskEnable=0\nbMedianFilterEnable=1\n"
           "bOcclusionFillingEnable=1\nnOcclusionMinThreshold=20\nnOcclusionThreshold=30\n"),
      text("[Other]\nx=1\n\n[Preview]\r\nimgWidth_CVP=32\r\nimgHeight_CVP=32\r\n"
           "nMaxValidDisparity=8\r\nnMaxDisparity=300\r\n"),
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  Write(bytes, length);
  // Failed requirements are printed to stderr, so they stay visible.
  std::FILE* quiet = std::freopen("/dev/null", "w", stdout);  // The reader's complaints.
  (void)quiet;
  Read();
  Run();
  return 0;
}
