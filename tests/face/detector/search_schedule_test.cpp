// The order of the search, seen through cascades that answer from a script and write down every
// level, stage count and window they are asked about. The expected schedules are worked out by
// hand from the rules of the search (levels 1.2 apart, two or three single-pass levels above the
// full-scan scale, then full scans alternating with tests of the carried windows), not by the
// search's own code.
#include <array>
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>

#include "face/detector/engine.h"
#include "support/scenes.h"

namespace nimbrel::face {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// A window the scan asks about, on the level of `level` size.
struct Window {
  Size level;
  int k;  // Scanning cascade, 0 to 4.
  int group;
  int x;
  int y;

  friend bool operator<(const Window& a, const Window& b) {
    return std::tie(a.level.width, a.level.height, a.k, a.group, a.x, a.y) <
           std::tie(b.level.width, b.level.height, b.k, b.group, b.x, b.y);
  }
};

struct WindowTest {
  Window window;
  int firstStage;
  int stages;  // The stage count at the time.
};

struct PatchTest {
  int a;  // Verifying cascade, 0 to 4.
  int x;
  int y;
  int group;
  int scaleIndex;
  double scale;  // As last set.
  int stages;
};

constexpr std::array<int, kScanningCascades> kScanStages = {17, 14, 14, 15, 15};
constexpr std::array<int, kVerifyingCascades> kVerifyStages = {16, 14, 14, 20, 20};
constexpr int kFirstAsked = -1;  // An answer that fails at the first stage the test runs.
constexpr int kNoStage = 1000;   // An answer that passes every stage.

// What a window does: the stage at which it fails, and its score.
struct Answer {
  int failsAt = kFirstAsked;
  int32_t score = 0;
};

class Recorder final : public Cascades {
 public:
  std::map<Window, Answer> scan;  // Windows not listed fail at the first stage asked.
  // Patch windows (a, x, y, scale index) that pass, with their scores.
  std::map<std::tuple<int, int, int, int>, int32_t> patch;

  std::vector<std::pair<Size, bool>> levels;  // Size and whether the squares were built.
  std::vector<WindowTest> tests;
  std::vector<PatchTest> patchTests;
  int patches = 0;

  std::vector<WindowTest> TestsOn(Size level) const {
    std::vector<WindowTest> on;
    for (const WindowTest& t : tests) {
      if (t.window.level == level) on.push_back(t);
    }
    return on;
  }

  void BuildLevel(Size size, bool withSquares) override {
    level_ = size;
    levels.push_back({size, withSquares});
  }
  void BuildPatch() override { ++patches; }
  void SetScanScale(double) override {}
  void Normalise(std::span<WindowPosition> positions) override {
    for (WindowPosition& p : positions) p.factor = 1;
  }
  int TestWindow(int k, const WindowPosition& window, int group, int32_t& score,
                 int firstStage) override {
    const Window w = {level_, k, group, ColumnOf(window.position), RowOf(window.position)};
    tests.push_back({w, firstStage, stages_[k]});
    const auto found = scan.find(w);
    const Answer answer = found == scan.end() ? Answer{} : found->second;
    score = answer.score;
    const int failsAt = answer.failsAt == kFirstAsked ? firstStage : answer.failsAt;
    return failsAt >= firstStage && failsAt < stages_[k] ? -failsAt : 1;
  }
  int ScanStages(int k) const override { return stages_[k]; }
  void SetScanStages(int k, int count) override { stages_[k] = count; }
  void SetVerifyScale(int, double scale) override { scale_ = scale; }
  int Verify(int a, int x, int y, int group, int scaleIndex, int32_t& score) override {
    patchTests.push_back({a, x, y, group, scaleIndex, scale_, verifyStages_[a]});
    const auto found = patch.find({a, x, y, scaleIndex});
    if (found == patch.end()) return 0;
    score = found->second;
    return 1;
  }
  int VerifyStages(int a) const override { return verifyStages_[a]; }
  void SetVerifyStages(int a, int count) override { verifyStages_[a] = count; }

 private:
  Size level_;
  std::array<int, kScanningCascades> stages_ = kScanStages;
  std::array<int, kVerifyingCascades> verifyStages_ = kVerifyStages;
  double scale_ = 0;
};

struct Traced {
  FaceDetectorPtr detector;
  Recorder* recorder;
  FaceList faces;
};

Traced Make(int mode, int maxFaces = 5) {
  Traced run;
  run.detector.reset(new FaceDetector(kDefaultHeap, mode, 16, maxFaces));
  auto recorder = std::make_unique<Recorder>();
  run.recorder = recorder.get();
  run.detector->cascades = std::move(recorder);
  return run;
}

// Through the entry point, which settles the working side; the loaded models then give way to
// the recorder.
Traced Initialised(int mode, int scale) {
  Traced run;
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, run.detector, mode, scale, 5), Status::kOk);
  auto recorder = std::make_unique<Recorder>();
  run.recorder = recorder.get();
  if (run.detector) run.detector->cascades = std::move(recorder);
  return run;
}

// Grey passes the skin test, so every window may be placed.
test::TestImage Grey(Size size) {
  return test::ToCameraFormat(cv::Mat3b(size.height, size.width, cv::Vec3b(128, 128, 128)));
}

void Detect(Traced& run, Size picture) {
  const test::TestImage image = Grey(picture);
  ASSERT_EQ(FaceDetect_Detect(*run.detector, &image.record(), run.faces), Status::kOk);
}

// The level of scale 1.2^e of a working image: its sides, and 10 more on each side when one of
// them is below 25.
Size LevelOf(Size working, int e) {
  const double s = std::pow(1.2, e);
  Size size = {static_cast<int>(working.width / s), static_cast<int>(working.height / s)};
  if (size.width < 25 || size.height < 25) size = {size.width + 20, size.height + 20};
  return size;
}

std::vector<Size> LevelsOf(Size working, std::initializer_list<int> exponents) {
  std::vector<Size> sizes;
  for (const int e : exponents) sizes.push_back(LevelOf(working, e));
  return sizes;
}

// The last single-pass level is told by its scale lying within a small tolerance of 1.2 times
// the full-scan scale. No tolerance below 0.13 can be seen from here: for every working side the
// search accepts (2 to 500), that level's scale, reached by steps of 1 / 1.2 from the top,
// equals 1.2 times the full-scan scale exactly in double precision, and the nearest other level
// lies at least 0.1389 away (1 / 1.2 against 0.6944 when the picture has a single level).
TEST(SearchScheduleTest, LevelsRunFromTheTopScaleAndSkipThoseWithNothingCarried) {
  struct Case {
    Size picture;
    std::vector<Size> levels;  // In order.
    int singlePass;            // How many of them come first, scanned in a single pass.
    int scale = 0;             // Given to the entry point when set; otherwise 16.
  };
  // 320 x 240: d = 11.95, fourteen multiplications, top scale 1.2^13, the full-scan scale two
  // steps lower; below it every second level only re-tests carried windows, and here none are.
  // 320 x 180: thirteen, top and full-scan scale 1.2^12, so three single-pass levels. 48 x 32:
  // three, the last single-pass level 1.0. 40 x 20: a shorter side of 21 or less gives one level,
  // at 1 / 1.2. A scale below 2 counts as 2: the working side is then 40, and 100 x 80 is worked
  // on at 40 x 32, levels as for 48 x 32 (d = 1.55). At 3 it would be 60 x 48 (d = 2.35, five
  // multiplications, levels 1.2^4 down to 1.2^1); at 1, 20 x 16 and the single level of 1 / 1.2.
  // 482 x 640 is halved to 241 x 320 and searched at 240 x 320, the sides made even; 400 x 302 is
  // divided by 1.25 to 320 x 241.6, rounded to 242. Either gives the levels of 320 x 240, but
  // the level of 1.2^12 (8.916) is then 26 or 27 pixels across.
  // A square picture is taken as 1 % less high: 100 x 100 as 100 x 99, searched at 100 x 98.
  // 60 x 44 and 44 x 60: five, so three single-pass levels from 1.2^4; the level of 1.2^3 has a
  // side of 25 (44 / 1.728 = 25.46), not below 25, so it has no grey frame.
  const Case cases[] = {
      {{482, 640}, LevelsOf({240, 320}, {13, 12, 11, 9, 7, 5, 3, 1}), 2},
      {{400, 302}, LevelsOf({320, 242}, {13, 12, 11, 9, 7, 5, 3, 1}), 2},
      {{100, 100}, LevelsOf({100, 98}, {8, 7, 6, 5, 3, 1}), 3},
      {{60, 44}, LevelsOf({60, 44}, {4, 3, 2, 1}), 3},
      {{44, 60}, LevelsOf({44, 60}, {4, 3, 2, 1}), 3},
      {{320, 240}, LevelsOf({320, 240}, {13, 12, 11, 9, 7, 5, 3, 1}), 2},
      {{320, 180}, LevelsOf({320, 180}, {12, 11, 10, 9, 7, 5, 3, 1}), 3},
      {{48, 32}, LevelsOf({48, 32}, {2, 1, 0}), 3},
      {{40, 20}, LevelsOf({40, 20}, {-1}), 1},
      {{100, 80}, LevelsOf({40, 32}, {2, 1, 0}), 3, 2},
      {{100, 80}, LevelsOf({40, 32}, {2, 1, 0}), 3, 1},
      {{100, 80}, LevelsOf({60, 48}, {4, 3, 2, 1}), 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.picture.width << "x" << c.picture.height << " scale " << c.scale);
    Traced run = c.scale ? Initialised(kModeUpright, c.scale) : Make(kModeUpright);
    ASSERT_NE(run.detector, nullptr);
    Detect(run, c.picture);
    EXPECT_TRUE(run.faces.empty());
    std::vector<Size> sizes;
    for (const auto& [size, withSquares] : run.recorder->levels) {
      sizes.push_back(size);
      EXPECT_TRUE(withSquares);
    }
    ASSERT_THAT(sizes, ElementsAreArray(c.levels));
    // A single pass runs two stages on every window first, a two-pass scan three.
    for (size_t i = 0; i < c.levels.size(); ++i) {
      const std::vector<WindowTest> tests = run.recorder->TestsOn(c.levels[i]);
      ASSERT_FALSE(tests.empty()) << i;
      for (const WindowTest& t : tests) {
        ASSERT_EQ(t.stages, static_cast<int>(i) < c.singlePass ? 2 : 3) << i;
        ASSERT_EQ(t.firstStage, 0);
      }
    }
  }
}

TEST(SearchScheduleTest, EachModeSweepsItsGroupsAndEveryCascade) {
  struct Case {
    int mode;
    std::vector<int> groups;
    std::vector<int> levels = {7, 6, 5, 3, 1};  // Powers of 1.2.
  };
  const Case cases[] = {{kModeThreeTurns, {1, 2, 3}},
                        {kModeUpright, {1}},
                        {kModeCrownLeft, {2}},
                        {kModeCrownRight, {3}},
                        {kModeUpsideDown, {4}},
                        {7, {1}},
                        {kModeAllTurns, {1, 2, 3, 4}},
                        // Mode 9 does not end its single-pass levels, so the first two-pass level
                        // would only re-test, and with nothing carried is skipped: its full levels
                        // fall on even powers.
                        {9, {1}, {7, 6, 4, 2, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Traced run = Make(c.mode);
    Detect(run, {100, 80});
    std::vector<Size> sizes;
    for (const auto& level : run.recorder->levels) sizes.push_back(level.first);
    std::vector<Size> expectedSizes;
    for (const int e : c.levels) expectedSizes.push_back(LevelOf({100, 80}, e));
    EXPECT_THAT(sizes, ElementsAreArray(expectedSizes));
    for (const auto& [size, withSquares] : run.recorder->levels) {
      // The groups in order, each running the five cascades in order.
      std::vector<std::pair<int, int>> order;
      for (const WindowTest& t : run.recorder->TestsOn(size)) {
        const std::pair<int, int> step = {t.window.group, t.window.k};
        if (order.empty() || order.back() != step) order.push_back(step);
      }
      std::vector<std::pair<int, int>> expected;
      for (const int g : c.groups) {
        for (int k = 0; k < kScanningCascades; ++k) expected.push_back({g, k});
      }
      EXPECT_THAT(order, ElementsAreArray(expected)) << size.width;
    }
  }
}

// The windows of the level of scale 1.2^exponent that the first pass of the first cascade tests,
// in order, when every window of that level fails at `failsAt`.
std::vector<Window> FirstPassWindows(Size picture, int exponent, int failsAt) {
  Traced run = Make(kModeUpright);
  const Size level = LevelOf(picture, exponent);
  for (int y = 0; y + kWindow <= level.height; ++y) {
    for (int x = 0; x + kWindow <= level.width; ++x) {
      run.recorder->scan[{level, 0, 1, x, y}] = {failsAt, 0};
    }
  }
  Detect(run, picture);
  std::vector<Window> tested;
  for (const WindowTest& t : run.recorder->TestsOn(level)) {
    if (t.window.k == 0 && t.firstStage == 0) tested.push_back(t.window);
  }
  return tested;
}

// The windows of one row of a level that the first pass tests, when every window fails at
// `failsAt`: the right neighbour of a window that failed early is left out.
TEST(SearchScheduleTest, FirstPassStepsAndLeavesOutTheNeighbourOfAnEarlyFailure) {
  struct Case {
    const char* what;
    Size picture;
    int exponent;
    int failsAt;
    std::vector<int> columns;  // Tested in row 0 with the first stage 0.
  };
  std::vector<int> allOfLevel;  // 1 to 20 of 40 x 32.
  for (int x = 1; x <= 20; ++x) allOfLevel.push_back(x);
  // The walk starts as after a failure at position -1, so the level's first window is left out.
  const std::vector<int> halfOfStep1 = {1, 3, 5, 7, 9, 11, 13};
  const std::vector<int> allOfStep1 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // Step 1.5 from 0.5: 0, 2, 3, 5, 6, 8, ... 27; after a skip the next window is two away.
  const std::vector<int> halfOfStep15 = {2, 5, 8, 11, 14, 17, 20, 23, 26};
  const std::vector<int> allOfStep15 = {2,  3,  5,  6,  8,  9,  11, 12, 14,
                                        15, 17, 18, 20, 21, 23, 24, 26, 27};
  // 100 x 80: 1.2^6 is the last single-pass level, 33 x 26, scanned at steps of 1 (2.986 in Q10
  // is above 1843.2); 1.2^5 (40 x 32) is the first full two-pass level. 48 x 32: 1.2^0 is a
  // single-pass level scanned at steps of 1.5. Either side of 1.8: 80 x 64 (seven
  // multiplications) has its last single-pass level at 1.2^4, 38 x 30 and Q10 2123, still at
  // steps of 1; 1.2^3 of 100 x 80, 57 x 46 and Q10 1769, goes at steps of 1.5.
  std::vector<int> allOf38;
  for (int x = 1; x <= 18; ++x) allOf38.push_back(x);
  std::vector<int> allOf57;  // 0.5 + 1.5 k rounded down, up to 37.
  for (int k = 1; 1 + 3 * k <= 75; ++k) allOf57.push_back((1 + 3 * k) / 2);
  const Case cases[] = {
      {"single pass, stage 0", {100, 80}, 6, 0, halfOfStep1},
      {"single pass, stage 1", {100, 80}, 6, 1, halfOfStep1},
      {"single pass, stage 2 passes its first pass", {100, 80}, 6, 2, allOfStep1},
      {"two-pass, stage 2", {100, 80}, 5, 2, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19}},
      {"two-pass, stage 3 passes its first pass", {100, 80}, 5, 3, allOfLevel},
      {"step 1.5", {48, 32}, 0, 0, halfOfStep15},
      {"step 1.5, passes", {48, 32}, 0, 2, allOfStep15},
      {"step 1 just above 1.8", {80, 64}, 4, 2, allOf38},
      {"step 1.5 just below 1.8", {100, 80}, 3, 3, allOf57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> columns;
    for (const Window& w : FirstPassWindows(c.picture, c.exponent, c.failsAt)) {
      if (w.y == 0) columns.push_back(w.x);
    }
    EXPECT_THAT(columns, ElementsAreArray(c.columns));
  }
}

// Window corners lie at 0.5 + i step, rounded down, for as long as 0.5 + i step - 0.5 leaves a
// whole window inside the level: the last row and column are scanned when a step lands on them.
std::vector<int> Corners(int levelSide, double step) {
  std::vector<int> corners;
  for (int i = 0; i * step <= levelSide - kWindow; ++i) {
    corners.push_back(static_cast<int>(std::floor(0.5 + i * step)));
  }
  return corners;
}

TEST(SearchScheduleTest, EveryLevelIsScannedToItsLastRowAndColumn) {
  struct Case {
    const char* what;
    Size picture;
    int exponent;
    double step;
    int failsAt;  // Just after the first pass, so that it tests every window.
  };
  const Case cases[] = {
      {"single pass, step 1", {100, 80}, 6, 1, 2},                        // 33 x 26
      {"two-pass, step 1", {100, 80}, 5, 1, 3},                           // 40 x 32
      {"single pass, step 1.5 onto the last row", {48, 32}, 0, 1.5, 2},   // 48 x 32: 12 = 8 x 1.5
      {"two-pass, step 1.5 onto the last column", {100, 80}, 1, 1.5, 3},  // 83 x 66: 63 = 42 x 1.5
      {"two-pass, step 1.5 onto the last row", {80, 64}, 1, 1.5, 3},      // 66 x 53: 33 = 22 x 1.5
      {"padded, step 1.5 onto the last column", {40, 20}, -1, 1.5, 2},    // 53 x 36: 33 = 22 x 1.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Size level = LevelOf(c.picture, c.exponent);
    std::vector<std::pair<int, int>> tested;  // Rows and columns.
    for (const Window& w : FirstPassWindows(c.picture, c.exponent, c.failsAt)) {
      tested.push_back({w.y, w.x});
    }
    // The walk starts as after a failure just before the first window, which it leaves out.
    std::vector<std::pair<int, int>> expected;
    for (const int y : Corners(level.height, c.step)) {
      for (const int x : Corners(level.width, c.step)) {
        if (x != 0 || y != 0) expected.push_back({y, x});
      }
    }
    EXPECT_THAT(tested, ElementsAreArray(expected));
  }
}

int Carried(int v) { return static_cast<int>(std::floor(v * 1.2 + 0.5)) + 2; }

TEST(SearchScheduleTest, WindowsThatCameFarAreTestedAgainOneLevelDown) {
  // 100 x 80: a full two-pass level at 1.2^5, then one at 1.2^4 that tests the carried windows
  // alone, then a full one at 1.2^3.
  const Size full = LevelOf({100, 80}, 5);
  const Size next = LevelOf({100, 80}, 4);
  Traced run = Make(kModeUpright);
  Recorder& recorder = *run.recorder;
  recorder.scan[{full, 0, 1, 4, 3}] = {6, 0};           // Carried.
  recorder.scan[{full, 0, 1, 9, 3}] = {5, 0};           // Dropped.
  recorder.scan[{full, 0, 1, 12, 6}] = {kNoStage, 50};  // Accepted, and carried.
  recorder.scan[{full, 2, 1, 20, 9}] = {7, 0};          // Carried in the third cascade's list.
  Detect(run, {100, 80});

  ASSERT_THAT(
      recorder.levels,
      ElementsAre(std::pair{LevelOf({100, 80}, 7), true}, std::pair{LevelOf({100, 80}, 6), true},
                  std::pair{full, true}, std::pair{next, false},
                  std::pair{LevelOf({100, 80}, 3), true}, std::pair{LevelOf({100, 80}, 1), true}));
  // The second pass from stage 3 with every stage; the accepted window probes its right
  // neighbour, then the one below it, from stage 0.
  std::vector<std::tuple<int, int, int, int, int>> second;
  for (const WindowTest& t : recorder.TestsOn(full)) {
    if (t.firstStage != 0 || t.stages > 3) {
      second.push_back({t.window.k, t.window.x, t.window.y, t.firstStage, t.stages});
    }
  }
  EXPECT_THAT(second, ElementsAre(std::tuple{0, 4, 3, 3, 17}, std::tuple{0, 9, 3, 3, 17},
                                  std::tuple{0, 12, 6, 3, 17}, std::tuple{0, 13, 6, 0, 17},
                                  std::tuple{0, 12, 7, 0, 17}, std::tuple{2, 20, 9, 3, 14}));
  // One level down, 1.2 times further and 2 pixels in, the carried windows alone.
  std::vector<std::tuple<int, int, int, int, int>> again;
  for (const WindowTest& t : recorder.TestsOn(next)) {
    again.push_back({t.window.k, t.window.x, t.window.y, t.firstStage, t.stages});
  }
  EXPECT_THAT(again, ElementsAre(std::tuple{0, Carried(4), Carried(3), 3, 17},
                                 std::tuple{0, Carried(12), Carried(6), 3, 17},
                                 std::tuple{2, Carried(20), Carried(9), 3, 14}));
  EXPECT_TRUE(run.faces.empty());  // A lone hit of 50 is no face.
}

// Lone hits that no face claims are faces of their own when they score 101 or more, one for each
// group of hits that overlap by more than three quarters of the smaller.
TEST(SearchScheduleTest, FinalSelectionTakesStrongLoneHitsOnePerOverlap) {
  // On the 40 x 32 level of 1.2^5 (Q10 2548), window (x, y) is the working box at
  // ((x * 2548 + 512) >> 10, likewise) of side 50; on the 57 x 46 level of 1.2^3 (Q10 1769) of
  // side 34.
  const Size big = LevelOf({100, 80}, 5);
  const Size small = LevelOf({100, 80}, 3);
  struct Hit {
    Size level;
    int x, y;
    int32_t score;
    int failsAt = kNoStage;
  };
  struct Case {
    const char* what;
    std::vector<Hit> hits;
    std::vector<cv::Point> centres;  // Of the faces, in the order reported.
    int maxFaces = 5;
    int mode = kModeUpright;
  };
  // On the 57 x 46 level of 1.2^3 (Q10 1769) window (12, 12) is the box of 35 at 21, 21, centre
  // 38, 38; on the 83 x 66 level of 1.2^1 (Q10 1228) window (29, 21) is the box of 24 at 35, 25,
  // centre 47, 37. Their centres lie 9 apart, more than 35 / 4, so they are not alike; they
  // share 21 x 24 pixels, more than 3 / 4 of the smaller. Each row of both levels is scanned at
  // steps of 1.5, so the window before each fails late to let it be tested.
  const Size level3 = LevelOf({100, 80}, 3);
  const Size level1 = LevelOf({100, 80}, 1);
  const Size level6 = LevelOf({100, 80}, 6);
  const std::vector<Hit> overlapping = {
      {level3, 11, 12, 0, 5}, {level3, 12, 12, 150}, {level1, 27, 21, 0, 5}, {level1, 29, 21, 120}};
  const Case cases[] = {
      {"100 is too weak", {{big, 10, 8, 100}}, {}},
      {"101 is a face", {{big, 10, 8, 101}}, {{50, 45}}},  // Box 25, 20 to 74, 69.
      // Boxes at 25 and 42, 17 apart (not alike): they share 33 of 50 columns, less than 3 / 4.
      {"side by side", {{big, 10, 8, 101}, {big, 17, 8, 150}}, {{67, 45}, {50, 45}}},
      {"side by side, room for one", {{big, 10, 8, 101}, {big, 17, 8, 150}}, {{67, 45}}, 1},
      {"side by side, as strong: the first found first",
       {{big, 10, 8, 120}, {big, 17, 8, 120}},
       {{50, 45}, {67, 45}}},
      // The box of 34 at 47, 29 (its centre 14 from the other's: not alike) shares 28 x 34 pixels
      // with the box of 50 at 25, 20, more than 3 / 4 of its own. The stronger stays. The level
      // is scanned at steps of 1.5, and a window that fails at stage 5 lets its neighbour be
      // tested.
      {"one inside the other",
       {{big, 10, 8, 150}, {small, 26, 17, 0, 5}, {small, 27, 17, 101}},
       {{50, 45}}},
      // Window (20, 2) of the small level lies at 35.45, 3.46 working pixels, with a side of
      // 34.55: rounded to the nearest, the box of 35 at 35, 3.
      {"rounded to the nearest pixel", {{small, 20, 2, 101}}, {{52, 20}}},
      // Of two overlapping hits with one neighbour each, the later wins when it is narrower than
      // 25 and the search ended in the upright turn; else the stronger. A search of all turns
      // that found no face ends in the third.
      {"the later, narrow one, upright", overlapping, {{47, 37}}},
      {"the stronger after a search of all turns", overlapping, {{38, 38}}, 5, kModeAllTurns},
      // The box of 60 at 18, 9 holds the box of 24 at 35, 25 with room on every side, and is
      // more than five times its area: two clusters, and the inner one is dropped.
      {"one held in a box of more than four times its area",
       {{level6, 6, 3, 101}, {level1, 27, 21, 0, 5}, {level1, 29, 21, 120}},
       {{48, 39}}},
      // The face of two hits on the level of 1.2^6 (the box of 60 at 20, 9) is dropped
      // unconfirmed, and leaves its place to the lone hit at 71, 25 (window 59, 21 of the level
      // of 1.2^1), whose centre 83, 37 lies outside it.
      {"a dropped face leaves room",
       {{level6, 6, 3, 60}, {level6, 7, 3, 70}, {level1, 57, 21, 0, 5}, {level1, 59, 21, 101}},
       {{83, 37}},
       1},
      // A face is sure of three hits (the box of 60 at 21, 9). On the padded level of 1.2^7
      // (Q10 3669) window (12, 21) is the box of 72 at 7, 39, cut to 40 by the working image's
      // bottom: it starts left of the face, but its centre 27, 59 lies inside, so it is no face.
      {"starting beside a face but centred inside it",
       {{level6, 6, 3, 60},
        {level6, 7, 3, 70},
        {level6, 8, 3, 65},
        {LevelOf({100, 80}, 7), 11, 21, 0, 5},
        {LevelOf({100, 80}, 7), 12, 21, 101}},
       {{51, 39}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Traced run = Make(c.mode, c.maxFaces);
    for (const Hit& hit : c.hits) {
      run.recorder->scan[{hit.level, 0, 1, hit.x, hit.y}] = {hit.failsAt, hit.score};
    }
    Detect(run, {100, 80});
    std::vector<cv::Point> centres;
    for (const Face& face : run.faces) {
      EXPECT_EQ(face.code, 1);
      centres.push_back(
          {(face.box.left + face.box.right) / 2, (face.box.top + face.box.bottom) / 2});
    }
    EXPECT_THAT(centres, ElementsAreArray(c.centres));
  }
}

// A window's box comes from its level's scale in Q10, truncated, and goes back to the picture
// at the picture's pixels a working pixel, truncated again.
TEST(SearchScheduleTest, FaceBoxesAreScaledWithTruncation) {
  struct Case {
    const char* what;
    Size picture;
    Size level;
    std::vector<std::pair<int, int>> before;  // Windows that fail late, so the next is tested.
    int x, y;
    Rect box;
  };
  const Case cases[] = {
      // 320 x 240: on the 266 x 200 level of 1.2 (1228.8 in Q10, taken as 1228) window
      // (138, 21) is the box of 24 at 165.99, 25.68, so at 165, 25; squared to 165, 25 to 189, 49.
      {"to the level", {320, 240}, {266, 200}, {{135, 21}, {137, 21}}, 138, 21, {165, 25, 189, 49}},
      // 400 x 320 is searched at 320 x 256, 1.25 picture pixels (1280 in Q10) a working pixel.
      // On its 35 x 28 level of 1.2^12 (Q10 9130) window (2, 1) is the box of 178 at 18, 9,
      // squared to 18, 9 to 196, 187; 18 * 1.25 = 22.5 and 187 * 1.25 = 233.75.
      {"to the picture", {400, 320}, {35, 28}, {}, 2, 1, {22, 11, 245, 233}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Traced run = Make(kModeUpright);
    for (const auto& [x, y] : c.before) run.recorder->scan[{c.level, 0, 1, x, y}] = {5, 0};
    run.recorder->scan[{c.level, 0, 1, c.x, c.y}] = {kNoStage, 101};
    Detect(run, c.picture);
    ASSERT_EQ(run.faces.size(), 1);
    EXPECT_EQ(run.faces[0].box, c.box);
  }
}

// On the 33 x 26 level of 1.2^6 of 100 x 80 (Q10 3057, single pass, steps of 1), windows (6, 3)
// and (7, 3) are the working boxes of side 60 at 18, 9 and 21, 9: alike, so they make a face of
// two at 20, 9. Two is too few to trust, so the patch around it is searched.
void TwoHitsOnLevel6(Recorder& recorder, int group, int k) {
  const Size level = LevelOf({100, 80}, 6);
  recorder.scan[{level, k, group, 6, 3}] = {kNoStage, 60};
  recorder.scan[{level, k, group, 7, 3}] = {kNoStage, 70};
}

// The window positions of each scale of the patch search, in its order of scales: first
// position, end and step of each.
const std::array<std::pair<int, std::vector<int>>, kVerifyScales> kPatchSchedule = {{
    {2, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},  // 1.44: a window of 29.
    {1, {1, 3, 4, 6, 7, 9, 10, 12, 13, 15}},               // 1.728, 35: steps of 1.5, rounded.
    {3, {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},       // 1.2, 24.
    {0, {0, 2, 3, 5, 6, 8}},                               // 2.0736, 41: steps of 1.5.
    {4, {11, 12, 13, 14, 15, 16, 17, 18, 19}},             // 1.0, 20.
}};

TEST(SearchScheduleTest, AWeakFaceIsSearchedForInThePatchAtFiveScalesAndDroppedUnconfirmed) {
  // The cascade that found the face picks the verifier: the first cascade's faces A1, the others
  // their own.
  for (int k = 0; k < kScanningCascades; ++k) {
    SCOPED_TRACE(k);
    Traced run = Make(kModeUpright);
    TwoHitsOnLevel6(*run.recorder, 1, k);
    Detect(run, {100, 80});
    EXPECT_TRUE(run.faces.empty());
    EXPECT_EQ(run.recorder->patches, 1);
    std::vector<std::pair<int, int>> expected;
    std::vector<double> scales;
    for (const auto& [index, positions] : kPatchSchedule) {
      for (const int y : positions) {
        for (const int x : positions) expected.push_back({index * 1000 + y, x});
      }
    }
    std::vector<std::pair<int, int>> tested;
    for (const PatchTest& t : run.recorder->patchTests) {
      tested.push_back({t.scaleIndex * 1000 + t.y, t.x});
      ASSERT_EQ(t.a, k);
      ASSERT_EQ(t.group, 1);
      ASSERT_EQ(t.stages, kVerifyStages[k]);
      ASSERT_NEAR(t.scale, std::pow(1.2, 4 - t.scaleIndex), 1e-12);
    }
    EXPECT_THAT(tested, ElementsAreArray(expected));
  }
}

// In a search of all turns, the flag that makes a two-pass level only re-test carried windows
// flips after the last single-pass level's fourth group, and after each group that made a face
// there. A face dropped unconfirmed in one of the first three groups so flips it twice: the
// first two-pass level then only re-tests, is skipped with nothing carried, and the full levels
// fall on even powers.
TEST(SearchScheduleTest, AFaceOnTheLastSinglePassLevelDecidesWhichLevelsAreFull) {
  for (int group = 1; group <= kGroupCount; ++group) {
    SCOPED_TRACE(group);
    Traced run = Make(kModeAllTurns);
    TwoHitsOnLevel6(*run.recorder, group, 0);
    Detect(run, {100, 80});
    EXPECT_TRUE(run.faces.empty());
    std::vector<Size> sizes;
    for (const auto& level : run.recorder->levels) sizes.push_back(level.first);
    EXPECT_THAT(sizes,
                ElementsAreArray(group < kGroupCount ? LevelsOf({100, 80}, {7, 6, 4, 2, 0})
                                                     : LevelsOf({100, 80}, {7, 6, 5, 3, 1})));
  }
}

TEST(SearchScheduleTest, AConfirmedFaceLocksTheTurnAndEndsTheSearchBelowTwoFifthsOfIt) {
  struct Case {
    const char* what;
    std::array<std::tuple<int, int, int>, 2> patch;  // Windows x, y and scale index that pass.
    Rect box;
    std::vector<int> levels;  // Powers of 1.2.
  };
  // The face of 60 at 20, 9 gives the patch 60 / 29 working pixels a patch pixel about 50, 39.
  // Patch windows (5, 5) and (6, 5) of 29 are the boxes of 60 at 9, 0 and 11, 0, which confirm it
  // as the box 10, 0 to 70, 60: 61 wide, it stops the levels below 61 * 0.4 / 20 = 1.22, so the
  // 1.2 of the last full level is not searched. Windows (17, 17) and (18, 17) of 24 confirm it
  // as 35, 22 to 85, 72: 51 wide, the search goes down to 1.02, and 1.2 is searched (a share of
  // a half would stop it at 1.275).
  const Case cases[] = {
      {"61 wide", {{{5, 5, 2}, {6, 5, 2}}}, {10, 0, 70, 60}, {7, 6, 5, 3}},
      {"51 wide", {{{17, 17, 3}, {18, 17, 3}}}, {35, 22, 85, 72}, {7, 6, 5, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Traced run = Make(kModeAllTurns);
    Recorder& recorder = *run.recorder;
    TwoHitsOnLevel6(recorder, 2, 0);
    for (const auto& [x, y, index] : c.patch) recorder.patch[{0, x, y, index}] = 80 + x;
    Detect(run, {100, 80});

    ASSERT_EQ(run.faces.size(), 1);
    EXPECT_EQ(run.faces[0].code, kCrownLeft);
    EXPECT_EQ(run.faces[0].box, c.box);
    std::vector<Size> sizes;
    for (const auto& level : recorder.levels) sizes.push_back(level.first);
    std::vector<Size> expectedSizes;
    for (const int e : c.levels) expectedSizes.push_back(LevelOf({100, 80}, e));
    EXPECT_THAT(sizes, ElementsAreArray(expectedSizes));
    // The sweep ends with the group that found it, and from then on only that group is
    // searched.
    std::vector<std::vector<int>> groups;
    for (const Size size : sizes) {
      std::vector<int> swept;
      for (const WindowTest& t : recorder.TestsOn(size)) {
        if (swept.empty() || swept.back() != t.window.group) swept.push_back(t.window.group);
      }
      groups.push_back(swept);
    }
    std::vector<std::vector<int>> expectedGroups = {{1, 2, 3, 4}, {1, 2}};
    expectedGroups.resize(sizes.size(), {2});
    EXPECT_THAT(groups, ElementsAreArray(expectedGroups));
    // Nor is a window centred inside the face tested again, though the skin under the last rows
    // of the face stays.
    const Rect& box = c.box;
    for (size_t i = 2; i < c.levels.size(); ++i) {
      const int e = c.levels[i];
      const double s = std::pow(1.2, e);
      for (const WindowTest& t : recorder.TestsOn(LevelOf({100, 80}, e))) {
        const double cx = t.window.x + 10;
        const double cy = t.window.y + 10;
        // Two pixels of leeway across, one down: the face's box in level pixels is rounded down.
        ASSERT_FALSE(cx > box.left / s + 2 && cx < (box.right + 1) / s - 2 &&
                     cy > box.top / s + 1 && cy < (box.bottom + 1) / s - 1)
            << t.window.x << ", " << t.window.y << " at 1.2^" << e;
      }
    }
  }
}

// Once the search is locked to a turn, the lone hits of the other turns are given up: a strong one
// found before the lock is no face. On the padded level of 1.2^7 (Q10 3669) window (13, 22) is
// the upright box of 72 at 11, 43, cut to 36 by the working image's bottom; its centre 29, 61
// lies below the confirmed face.
TEST(SearchScheduleTest, ALockedSearchGivesUpTheLoneHitsOfOtherTurns) {
  Traced run = Make(kModeAllTurns);
  Recorder& recorder = *run.recorder;
  TwoHitsOnLevel6(recorder, 2, 0);
  for (const int x : {5, 6}) recorder.patch[{0, x, 5, 2}] = 80 + x;
  const Size top = LevelOf({100, 80}, 7);
  recorder.scan[{top, 0, 1, 12, 22}] = {5, 0};
  recorder.scan[{top, 0, 1, 13, 22}] = {kNoStage, 150};
  Detect(run, {100, 80});
  ASSERT_EQ(run.faces.size(), 1);
  EXPECT_EQ(run.faces[0].code, kCrownLeft);
  EXPECT_EQ(run.faces[0].box, (Rect{10, 0, 70, 60}));
}

// Three hits make a face certain: it is taken without a patch search. A strong lone hit found
// earlier whose centre lies inside it is not a face of its own.
TEST(SearchScheduleTest, AFaceOfThreeHitsNeedsNoPatchAndClaimsTheLoneHitsInsideIt) {
  Traced run = Make(kModeUpright);
  TwoHitsOnLevel6(*run.recorder, 1, 0);
  run.recorder->scan[{LevelOf({100, 80}, 6), 0, 1, 8, 3}] = {kNoStage, 65};  // At 24, 9.
  // On the padded top level (Q10 3669) the box of 56 at 43, 7, clipped by the working image: its
  // centre 17 from the nearest hit's, too far to be alike.
  run.recorder->scan[{LevelOf({100, 80}, 7), 0, 1, 22, 12}] = {kNoStage, 120};
  Detect(run, {100, 80});
  EXPECT_EQ(run.recorder->patches, 0);
  // The face is 60 wide, and 60 * 0.4 * 0.05 in single precision is 1.2000000477: the level of
  // 1.2, whose windows are 24 wide, is not searched.
  std::vector<Size> sizes;
  for (const auto& level : run.recorder->levels) sizes.push_back(level.first);
  EXPECT_THAT(sizes, ElementsAreArray(LevelsOf({100, 80}, {7, 6, 5, 3})));
  ASSERT_EQ(run.faces.size(), 1);
  // The mean of 18, 21 and 24, and of the sides 60, squared about its centre.
  EXPECT_EQ(run.faces[0].box, (Rect{21, 9, 81, 69}));
}

// The faces of one group that overlap by more than three fifths are one: the stronger is taken.
TEST(SearchScheduleTest, OverlappingFacesOfOneLevelAreAddedOnce) {
  const Size level = LevelOf({100, 80}, 6);
  Traced run = Make(kModeUpright);
  Recorder& recorder = *run.recorder;
  // Three hits of the first cascade make a face of 60 at 21, 9; three of the second, at 36, 9,
  // 39, 9 and (probed below the last window of the row) 39, 12, one at 38, 10. They share 43 x 59
  // of 60 x 60 pixels, 7 / 10.
  for (const int x : {6, 7, 8}) recorder.scan[{level, 0, 1, x, 3}] = {kNoStage, 70};
  for (const auto& [x, y] : {std::pair{12, 3}, {13, 3}, {13, 4}}) {
    recorder.scan[{level, 1, 1, x, y}] = {kNoStage, 80};
  }
  Detect(run, {100, 80});
  ASSERT_EQ(run.faces.size(), 1);
  EXPECT_EQ(run.faces[0].box, (Rect{38, 10, 98, 70}));
}

// The first two alike windows confirm the face, whatever scale they come at; the box is their
// mean, rounded up. The patch of the face of 60 at 20, 9 (factor 2118 in Q10, centre 50, 39):
// windows (17, 17) and (18, 17) of 24 at the third scale are the boxes of 50 at 33, 22 and 36, 22.
TEST(SearchScheduleTest, TheFirstAlikePairConfirmsAFaceWithTheirMeanBox) {
  Traced run = Make(kModeUpright);
  TwoHitsOnLevel6(*run.recorder, 1, 0);
  run.recorder->patch[{0, 17, 17, 3}] = 80;
  run.recorder->patch[{0, 18, 17, 3}] = 90;
  run.recorder->patch[{0, 5, 5, 4}] = 90;  // Not reached.
  Detect(run, {100, 80});
  ASSERT_EQ(run.faces.size(), 1);
  EXPECT_EQ(run.faces[0].box, (Rect{35, 22, 85, 72}));  // 34.5 rounded up, 50 squared.
  EXPECT_EQ(run.recorder->patchTests.back().scaleIndex, 3);
}

// Faces of another frame are searched for with every verifier in turn, each with a stage less,
// at steps of 1 at every scale: the two large scales take every position, not every other.
TEST(SearchScheduleTest, FacesOfAnotherFrameAreSearchedForAtEveryPosition) {
  Traced run = Make(kModeAllTurns);
  FaceList faces, confirmed;
  faces.Add({kCrownUp, {30, 20, 69, 59}});
  const test::TestImage picture = Grey({100, 80});
  ASSERT_EQ(FaceDetect_VerifyFaces(*run.detector, &picture.record(), faces, {100, 80}, confirmed),
            Status::kOk);
  EXPECT_TRUE(confirmed.empty());
  std::array<std::pair<int, std::vector<int>>, kVerifyScales> schedule = kPatchSchedule;
  schedule[1].second = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  schedule[3].second = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<std::tuple<int, int, int, int>> expected;
  for (int hypothesis = 0; hypothesis < 2; ++hypothesis) {  // As it is, and mirrored.
    for (int a = 0; a < kVerifyingCascades; ++a) {
      for (const auto& [index, positions] : schedule) {
        for (const int y : positions) {
          for (const int x : positions) expected.push_back({a, index, x, y});
        }
      }
    }
  }
  std::vector<std::tuple<int, int, int, int>> tested;
  for (const PatchTest& t : run.recorder->patchTests) {
    tested.push_back({t.a, t.scaleIndex, t.x, t.y});
    ASSERT_EQ(t.stages, kVerifyStages[t.a] - 1);
    ASSERT_EQ(t.group, kCrownUp);
  }
  EXPECT_THAT(tested, ElementsAreArray(expected));
}

// A face of another frame that the patch confirms takes the box of the pair, mapped back at the
// face's own width to 29 patch pixels: for the face 40 wide about 50, 40, 40 / 29 picture pixels
// a patch pixel (1412 in Q10). Windows (17, 17) and (18, 17) of 24 at the third scale are the
// boxes of 33 at 39, 29 and 40, 29; their mean is 40, 29.
TEST(SearchScheduleTest, AFaceOfAnotherFrameConfirmedInThePatchTakesThePairsBox) {
  Traced run = Make(kModeAllTurns);
  run.recorder->patch[{0, 17, 17, 3}] = 80;
  run.recorder->patch[{0, 18, 17, 3}] = 90;
  FaceList faces, confirmed;
  faces.Add({kCrownUp, {30, 20, 69, 59}});
  const test::TestImage picture = Grey({100, 80});
  ASSERT_EQ(FaceDetect_VerifyFaces(*run.detector, &picture.record(), faces, {100, 80}, confirmed),
            Status::kOk);
  ASSERT_EQ(confirmed.size(), 1);
  EXPECT_EQ(confirmed.begin()->box, (Rect{40, 29, 72, 61}));
}

// A caller may follow the search: each update that adds a face reports the faces so far, in the
// picture's pixels, also those that the patch search drops afterwards.
TEST(SearchScheduleTest, ACallbackSeesEachUpdateThatAddsAFace) {
  struct Case {
    const char* what;
    bool third;  // A third hit makes the face certain.
    std::vector<Face> seen;
    std::vector<Face> found;
  };
  const Case cases[] = {
      {"certain", true, {{kCrownUp, {21, 9, 81, 69}}}, {{kCrownUp, {21, 9, 81, 69}}}},
      {"dropped unconfirmed", false, {{kCrownUp, {20, 9, 80, 69}}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Traced run = Make(kModeUpright);
    TwoHitsOnLevel6(*run.recorder, 1, 0);
    if (c.third) run.recorder->scan[{LevelOf({100, 80}, 6), 0, 1, 8, 3}] = {kNoStage, 65};
    std::vector<std::vector<Face>> calls;
    const auto follow = [](const FaceList& faces, void* user) {
      static_cast<std::vector<std::vector<Face>>*>(user)->emplace_back(faces.begin(), faces.end());
    };
    const test::TestImage picture = Grey({100, 80});
    ASSERT_EQ(FaceDetect_Detect(*run.detector, &picture.record(), run.faces, follow, &calls),
              Status::kOk);
    EXPECT_THAT(calls, ElementsAre(ElementsAreArray(c.seen)));
    EXPECT_THAT(std::vector<Face>(run.faces.begin(), run.faces.end()), ElementsAreArray(c.found));
  }
}

}  // namespace
}  // namespace nimbrel::face
