// Times the exported calls and their stages on generated scenes, and reports their peak memory.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "base/stages.h"
#include "support/scenes.h"
#include "support/still_camera.h"
#include "support/video_session.h"

namespace nimbrel {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the still calls at three picture sizes and the video call at two, and prints median times
// and memory. TimeStills and TimeVideo each make their pictures first, then a MemoryMeter, then
// the camera or session, so the meter's baseline includes the pictures but not what the calls
// allocate. CallTimes wraps each timed call, collects stage marks through the global
// stageObserver, and keeps one series for the whole call and one for each stage name. A timed call
// that does not return NIMBREL_OK ends the process.
constexpr int kShots = 9;
constexpr int kFrames = 150;
constexpr int kLongRun = 2000;
constexpr std::chrono::milliseconds kFramePeriod{33};

// The durations of one call over several runs, and those of its stages.
class CallTimes {
 public:
  explicit CallTimes(const char* name) : whole_{name, {}} {}

  void Time(FunctionRef<int32_t()> call) {
    // The observer captures nothing, so it can reach marks only because marks is static. Clearing
    // keeps the capacity, so later calls seldom allocate while being timed.
    static std::vector<std::pair<const char*, Clock::time_point>> marks;
    marks.clear();
    stageObserver = [](const char* name) { marks.emplace_back(name, Clock::now()); };
    const Clock::time_point start = Clock::now();
    const int32_t status = call();
    // This extra mark ends the last stage and the whole call, so it has to come before the
    // observer is removed. Marks at 2, 5 and 9 ms after the start give stages of 3 and 4 ms and a
    // whole of 9 ms.
    BeginStage("");
    stageObserver = nullptr;
    if (status != NIMBREL_OK) {
      std::fprintf(stderr, "%s returned %d\n", whole_.name.c_str(), status);
      std::exit(EXIT_FAILURE);
    }
    whole_.Add(marks.back().second - start);
    // A stage entered twice in one call adds two separate values to its series, not their sum.
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
      Stage(marks[i].first).Add(marks[i + 1].second - marks[i].second);
    }
  }

  // With `pixels`, also their rate.
  void Print(int64_t pixels = 0) {
    // Median sorts the series, and only then is ms.back() below the slowest run.
    const double median = whole_.Median();
    std::printf("  %-32s %8.2f ms   slowest %7.2f", whole_.name.c_str(), median, whole_.ms.back());
    // Pixels / 1000 / milliseconds is megapixels a second: 12,192,768 pixels in 100 ms give about
    // 122.
    if (pixels > 0) std::printf("   %5.0f MP/s", static_cast<double>(pixels) / 1e3 / median);
    std::puts("");
    for (Series& stage : stages_)
      std::printf("    %-30s %8.2f\n", stage.name.c_str(), stage.Median());
  }

 private:
  struct Series {
    std::string name;
    std::vector<double> ms;

    void Add(std::chrono::duration<double, std::milli> time) { ms.push_back(time.count()); }
    // Needs at least one value. It takes the element at half the count, so index 4 of 9 and index
    // 75 of 150, the upper of the two middle ones.
    double Median() {
      std::ranges::sort(ms);
      return ms[ms.size() / 2];
    }
  };

  // Compares the text of the names, not their pointers. A new stage goes to the end, so stages
  // print in the order they first appeared. The reference lasts only until the next new stage is
  // added.
  Series& Stage(const char* name) {
    const auto stage = std::ranges::find(stages_, name, &Series::name);
    return stage != stages_.end() ? *stage : stages_.emplace_back(Series{name, {}});
  }

  Series whole_;
  std::vector<Series> stages_;
};

// Resident megabytes beyond those at its creation.
class MemoryMeter {
 public:
  MemoryMeter() {
    // Hands free heap pages back first; otherwise later allocations could reuse them without
    // raising the resident size.
    malloc_trim(0);
    // The temporary stream closes at the end of this statement, so the write has taken place
    // before start_ is read.
    std::ofstream("/proc/self/clear_refs") << "5";  // Forgets the peak so far.
    start_ = Read("VmRSS:");
  }

  double now() const { return Read("VmRSS:") - start_; }
  double peak() const { return Read("VmHWM:") - start_; }

 private:
  // Skips word by word to the field's name, then reads the kilobytes after it, so 20480 becomes
  // 20. A field that is not found gives 0.
  static double Read(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string word; status >> word && word != field;) {
    }
    double kilobytes = 0;
    status >> kilobytes;
    return kilobytes / 1024;
  }

  double start_;
};

// What the application owns.
struct Pictures {
  explicit Pictures(Size size) : Pictures(test::MakeLayeredScene(size)) {}
  explicit Pictures(const test::StereoScene& scene)
      : main(test::ToCameraFormat(scene.left)),
        aux(test::ToCameraFormat(scene.right)),
        out(TD_COLOR_FMT_NV21, main.size()) {}

  // Members are initialised in this order, and out takes its size from main, so main has to stay
  // ahead of it.
  test::TestImage main, aux, out;
};

void TimeStills(Size size) {
  const Pictures pictures(size);
  const MemoryMeter memory;
  CallTimes setUp("Init, calibration, Uninit"), measure("CalcDisparityData"),
      fetch("GetDisparityData"), render("Process"), refocus("Process, another focus"),
      flip("FlipDisparityData"), reset("Reset");
  test::StillCamera camera(size);
  std::vector<uint8_t> block;
  const auto process = [&](FocusParam focus) {
    return ZEB_PXDM_Process_Front(camera.handle(), block.data(), static_cast<int32_t>(block.size()),
                                  &pictures.main.record(), &focus, &pictures.out.record());
  };

  for (int shot = 0; shot < kShots; ++shot) {
    // The temporary camera is destroyed inside the timed call, so its release is counted along
    // with its creation.
    setUp.Time([&] { return test::StillCamera(size).handle() ? NIMBREL_OK : NIMBREL_FAILED; });
    measure.Time(
        [&] { return camera.Measure(pictures.main, pictures.aux, 0, /*findFaces=*/true); });
    // Fills the block that process and Flip use below, so it has to follow Measure and precede
    // them. Each shot fetches it anew.
    fetch.Time([&] { return (block = camera.Block()).empty() ? NIMBREL_FAILED : NIMBREL_OK; });
    render.Time([&] { return process({size.width / 2, size.height * 6 / 10, 100}); });
    refocus.Time([&] { return process({size.width / 6, size.height / 4, 100}); });
    flip.Time([&] { return camera.Flip(block, NIMBREL_FLIP_LEFT_RIGHT); });
    reset.Time([&] { return ZEB_PXDM_Reset_Front(camera.handle()); });
  }

  std::printf("\nStill pictures of %d x %d, level 100: peak %.0f MB\n", size.width, size.height,
              memory.peak());
  for (CallTimes* call : {&measure, &render, &refocus}) call->Print(size.area());
  for (CallTimes* call : {&setUp, &fetch, &flip, &reset}) call->Print();
}

// At the camera's pace: caches are cold and the workers asleep when a frame arrives.
void TimeVideo(Size size) {
  const Pictures pictures(size);
  const MemoryMeter memory;
  CallTimes first("Process, first frame"), frames("Process");
  test::VideoSession session(size);
  session.FocusOn({size.width / 2, size.height * 6 / 10});
  const auto process = [&] { return session.Process(pictures.main, pictures.aux, pictures.out); };

  // Timed apart, so that what only the first frame sets up stays out of the figures for the later
  // ones.
  first.Time(process);
  for (int frame = 0; frame < kFrames; ++frame) {
    std::this_thread::sleep_for(kFramePeriod);
    frames.Time(process);
  }
  // The baseline is taken after the timed frames, so memory that grows steadily with each frame
  // shows up over the long run that follows, which is untimed and unpaced.
  const double settled = memory.now();
  for (int frame = 0; frame < kLongRun; ++frame) process();

  std::printf("\nVideo of %d x %d: peak %.0f MB, %+.1f MB over %d more frames\n", size.width,
              size.height, memory.peak(), memory.now() - settled, kLongRun);
  first.Print();
  frames.Print(size.area());
}

}  // namespace
}  // namespace nimbrel

int main() {
  using nimbrel::Size;
  std::puts("Median times on the caller's thread. Memory is counted beyond the caller's pictures.");
  for (Size size : {Size{1632, 1224}, Size{3264, 2448}, Size{4032, 3024}})
    nimbrel::TimeStills(size);
  for (Size size : {Size{1280, 720}, Size{1920, 1080}}) nimbrel::TimeVideo(size);
}
