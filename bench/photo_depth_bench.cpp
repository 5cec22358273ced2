// The video path's depth engines on photographed pairs with true disparity: the vision processor's
// stand-in as the hardware engine drives it, and the two depth tasks that the matcher can select,
// the hardware path and the software estimator, each given the job that the matcher would hand it.
//
//   photo_depth_bench FOLDER
//
// FOLDER holds a folder for each scene with left.png, right.png (8-bit colour, rectified) and
// truth.png: the left view's disparity in 16-bit units of 1/64 pixel, larger for nearer, 0 where it
// is unknown. OpenCV is held to one thread, so the times are those of one core.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "image/mat_bridge.h"
#include "stereo/estimator/depth_map_estimator.h"
#include "stereo/hardware/cvp_depth_engine.h"
#include "stereo/hardware/cvp_link.h"
#include "stereo/hardware/cvp_transfer.h"

namespace nimbrel::stereo {
namespace {

namespace fs = std::filesystem;
using image::ViewOf;

// The stand-in's default size, which is also the matching size given to the two depth tasks, so
// that the hardware path hands the processor the pair unscaled.
constexpr Size kEngineSize = {640, 384};

// The widest range that the matcher hands a depth task has a span of 60, and the hardware path
// then searches disparities 0 to 59; the stand-in on its own searches 0 to 63.
constexpr DisparityRange kTaskRange = {0, 60};
constexpr DisparityRange kStandInRange = {0, 63};
constexpr float kLargestFittedDisparity = 59;

constexpr int kTimedRuns = 9;  // After a first run, which sets the engines up.
constexpr float kCloseEnough = 2;

// A scene brought to the engines: the pair is resized by one factor in both directions, the
// largest that keeps it within kEngineSize and its largest true disparity within
// kLargestFittedDisparity, and placed at the top left of a picture of kEngineSize whose remaining
// columns and rows repeat its last ones. The truth is resized by the same factor, nearest sample
// first so that unknown and known values do not mix across depth edges, and its disparities are
// scaled by the factor that the width got.
struct Scene {
  std::string name;
  cv::Mat3b left;  // BGR.
  cv::Mat3b right;
  cv::Mat1b leftGray;
  cv::Mat1b rightGray;
  cv::Mat1f truth;  // Pixels, 0 where unknown or outside the scene.
  cv::Rect area;    // Of the scene in the pictures.
  float factor = 1;
};

cv::Mat3b Fit(const cv::Mat3b& picture, cv::Size size) {
  cv::Mat3b fitted;
  const bool shrinks = size.width < picture.cols;
  cv::resize(picture, fitted, size, 0, 0, shrinks ? cv::INTER_AREA : cv::INTER_LINEAR);
  cv::copyMakeBorder(fitted, fitted, 0, kEngineSize.height - size.height, 0,
                     kEngineSize.width - size.width, cv::BORDER_REPLICATE);
  return fitted;
}

cv::Mat1b GrayOf(const cv::Mat3b& picture) {
  cv::Mat1b gray;
  cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

bool LoadScene(const fs::path& folder, Scene& scene) {
  const cv::Mat3b left = cv::imread(folder / "left.png", cv::IMREAD_COLOR);
  const cv::Mat3b right = cv::imread(folder / "right.png", cv::IMREAD_COLOR);
  const cv::Mat truth = cv::imread(folder / "truth.png", cv::IMREAD_UNCHANGED);
  if (left.empty() || right.size() != left.size() || truth.size() != left.size() ||
      truth.type() != CV_16UC1) {
    return false;
  }
  double largest = 0;
  cv::minMaxLoc(truth, nullptr, &largest);
  largest /= 64;
  if (largest <= 0) return false;

  const double factor =
      std::min({double{kEngineSize.width} / left.cols, double{kEngineSize.height} / left.rows,
                kLargestFittedDisparity / largest});
  const cv::Size size(static_cast<int>(left.cols * factor), static_cast<int>(left.rows * factor));
  scene.name = folder.filename();
  scene.area = cv::Rect({0, 0}, size);
  scene.factor = static_cast<float>(size.width) / static_cast<float>(left.cols);
  scene.left = Fit(left, size);
  scene.right = Fit(right, size);
  scene.leftGray = GrayOf(scene.left);
  scene.rightGray = GrayOf(scene.right);

  cv::Mat fittedTruth;
  cv::resize(truth, fittedTruth, size, 0, 0, cv::INTER_NEAREST);
  scene.truth = cv::Mat1f::zeros(kEngineSize.height, kEngineSize.width);
  fittedTruth.convertTo(scene.truth(scene.area), CV_32F, scene.factor / 64);
  return true;
}

// Ranks from 1, ties sharing the mean of theirs.
std::vector<double> RanksOf(const std::vector<float>& values) {
  std::vector<int> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::ranges::sort(order, [&](int a, int b) { return values[a] < values[b]; });
  std::vector<double> ranks(values.size());
  for (size_t begin = 0; begin < order.size();) {
    size_t end = begin + 1;
    while (end < order.size() && values[order[end]] == values[order[begin]]) ++end;
    const double mean = (static_cast<double>(begin + end) + 1) / 2;
    for (size_t i = begin; i < end; ++i) ranks[order[i]] = mean;
    begin = end;
  }
  return ranks;
}

double SpearmanOf(const std::vector<float>& a, const std::vector<float>& b) {
  const std::vector<double> ra = RanksOf(a);
  const std::vector<double> rb = RanksOf(b);
  const double mean = (static_cast<double>(a.size()) + 1) / 2;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < ra.size(); ++i) {
    sab += (ra[i] - mean) * (rb[i] - mean);
    saa += (ra[i] - mean) * (ra[i] - mean);
    sbb += (rb[i] - mean) * (rb[i] - mean);
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0;
}

// What an engine made of a scene. Shares are of the scene's area and of its valid pixels.
struct Figures {
  double validShare = 0;
  double closeShare = 0;
  double spearman = 0;
  double milliseconds = 0;  // The median run.
  double fastest = 0;       // Milliseconds; on a busy machine the steadier figure.
};

// Spearman's rank correlation between a map and the truth, over the pixels of the scene where the
// map is valid and the truth known. `nearIsSmall` turns the map's order round first, so that a map
// which orders the scene like the truth gives +1 either way.
double Correlation(const Scene& scene, const cv::Mat1b& map, const cv::Mat1b& valid,
                   bool nearIsSmall) {
  std::vector<float> ours, truth;
  for (int y = 0; y < scene.area.height; ++y) {
    for (int x = 0; x < scene.area.width; ++x) {
      if (valid(y, x) == 0 || scene.truth(y, x) <= 0) continue;
      const auto level = static_cast<float>(map(y, x));
      ours.push_back(nearIsSmall ? -level : level);
      truth.push_back(scene.truth(y, x));
    }
  }
  return SpearmanOf(ours, truth);
}

// Runs `run` once and then kTimedRuns times, and times the latter.
void Time(const std::function<void()>& run, Figures& figures) {
  run();
  std::vector<double> times;
  for (int i = 0; i < kTimedRuns; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double, std::milli> time = std::chrono::steady_clock::now() - start;
    times.push_back(time.count());
  }
  std::ranges::sort(times);
  figures.milliseconds = times[kTimedRuns / 2];
  figures.fastest = times.front();
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "photo_depth_bench: %s failed\n", what);
  std::exit(1);
}

// The stand-in opened, fed and read back by the hardware engine's own steps, with its default
// options and the widest search that the settings allow.
Figures MeasureStandIn(const Scene& scene) {
  const CvpSettings settings = CvpSettings_Read(nullptr, kStandInRange, kEngineSize.width);
  const std::unique_ptr<CvpLink> link = CvpDepthEngine_OpenSession(settings);
  Require(link != nullptr, "opening the stand-in's session");
  Copy(ViewOf<const uint8_t>(scene.leftGray), link->left.view());
  Copy(ViewOf<const uint8_t>(scene.rightGray), link->right.view());

  Figures figures;
  Time([&] { Require(CvpDepthEngine_RunDfs(*link) == Status::kOk, "the stand-in's run"); },
       figures);

  cv::Mat1b disparity(scene.left.size()), valid(scene.left.size());
  CvpDepthEngine_UnpackOutput(link->outputs(), kEngineSize, kEngineSize.width, 0,
                              ViewOf<uint8_t>(disparity), ViewOf<uint8_t>(valid));
  const cv::Mat1b inArea = valid(scene.area);
  const int validCount = cv::countNonZero(inArea);
  int known = 0, close = 0;
  for (int y = 0; y < scene.area.height; ++y) {
    for (int x = 0; x < scene.area.width; ++x) {
      if (valid(y, x) == 0 || scene.truth(y, x) <= 0) continue;
      ++known;
      close += std::abs(static_cast<float>(disparity(y, x)) - scene.truth(y, x)) <= kCloseEnough;
    }
  }
  figures.validShare = static_cast<double>(validCount) / scene.area.area();
  figures.closeShare = known > 0 ? static_cast<double>(close) / known : 0;
  // The processor's disparities are larger for nearer, like the truth.
  figures.spearman = Correlation(scene, disparity, valid, false);
  return figures;
}

// A depth task's job for the scene, as the matcher's frame driver fills it at degree 0.
void FillJob(const Scene& scene, DepthJob& job) {
  job.leftGray = Plane8::CopyOf(ViewOf<const uint8_t>(scene.leftGray));
  job.rightGray = Plane8::CopyOf(ViewOf<const uint8_t>(scene.rightGray));
  job.leftRect = Plane<Triple8>::CopyOf(ViewOf<const Triple8>(scene.left));
  job.guideFormat = TD_COLOR_FMT_BGR24;
  job.range = kTaskRange;
  job.frameSize = kEngineSize;
  job.blendWeight = 1;
  job.taskDisparity.Resize(kEngineSize);
}

// Both tasks give maps in which smaller is nearer. The first run's map is the one that counts:
// later ones are blended with their predecessors.
Figures MeasureTask(const Scene& scene, DepthTask& task, const char* name) {
  DepthJob job;
  FillJob(scene, job);
  Require(task.Run(job), name);
  const cv::Mat1b map = image::AsMat(job.taskDisparity).clone();

  Figures figures;
  Time(
      [&] {
        // A task may change the gray planes in place.
        Copy(ViewOf<const uint8_t>(scene.leftGray), job.leftGray.view());
        Copy(ViewOf<const uint8_t>(scene.rightGray), job.rightGray.view());
        Require(task.Run(job), name);
      },
      figures);
  figures.validShare = 1;
  figures.spearman = Correlation(scene, map, cv::Mat1b(map.size(), 1), true);
  return figures;
}

struct Row {
  std::string name;
  Figures standIn, hardware, software;
};

void Print(const Row& row) {
  std::printf("%-12s %6.1f %7.1f %6.3f %6.1f   %6.3f %6.1f   %6.3f %7.1f\n", row.name.c_str(),
              100 * row.standIn.validShare, 100 * row.standIn.closeShare, row.standIn.spearman,
              row.standIn.milliseconds, row.hardware.spearman, row.hardware.milliseconds,
              row.software.spearman, row.software.milliseconds);
}

Figures MeanOf(const std::vector<Row>& rows, Figures Row::*engine) {
  Figures mean;
  for (const Row& row : rows) {
    mean.validShare += (row.*engine).validShare / rows.size();
    mean.closeShare += (row.*engine).closeShare / rows.size();
    mean.spearman += (row.*engine).spearman / rows.size();
    mean.milliseconds += (row.*engine).milliseconds / rows.size();
    mean.fastest += (row.*engine).fastest / rows.size();
  }
  return mean;
}

int Main(int argc, char** argv) {
  if (argc != 2 || !fs::is_directory(argv[1])) {
    std::fprintf(stderr,
                 "usage: photo_depth_bench FOLDER\n"
                 "FOLDER holds a folder for each scene with left.png, right.png and truth.png.\n");
    return 2;
  }
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(argv[1])) {
    if (fs::exists(entry.path() / "truth.png")) folders.push_back(entry.path());
  }
  std::ranges::sort(folders);
  if (folders.empty()) {
    std::fprintf(stderr, "photo_depth_bench: no scene in %s\n", argv[1]);
    return 1;
  }

  cv::setNumThreads(0);
  std::printf("Pairs fitted into %dx%d; the stand-in searches %d disparities, the tasks %d.\n",
              kEngineSize.width, kEngineSize.height, kStandInRange.count(), kTaskRange.count());
  std::printf("%-12s %-29s   %-13s   %-14s\n", "", "stand-in", "hardware path", "software");
  std::printf("%-12s %6s %7s %6s %6s   %6s %6s   %6s %7s\n", "scene", "valid%", "<=2px%", "rho",
              "ms", "rho", "ms", "rho", "ms");
  std::vector<Row> rows;
  for (const fs::path& folder : folders) {
    Scene scene;
    if (!LoadScene(folder, scene)) {
      std::fprintf(stderr, "photo_depth_bench: cannot read the scene in %s\n", folder.c_str());
      return 1;
    }
    CvpDepthTask hardware(nullptr);
    DepthMapEstimator software;
    rows.push_back({scene.name, MeasureStandIn(scene),
                    MeasureTask(scene, hardware, "the hardware path's run"),
                    MeasureTask(scene, software, "the software estimator's run")});
    Print(rows.back());
  }
  const Row mean = {"mean", MeanOf(rows, &Row::standIn), MeanOf(rows, &Row::hardware),
                    MeanOf(rows, &Row::software)};
  Print(mean);
  std::printf("The median runs of %d; the fastest take %.1f, %.1f and %.1f ms on average.\n",
              kTimedRuns, mean.standIn.fastest, mean.hardware.fastest, mean.software.fastest);
  return 0;
}

}  // namespace
}  // namespace nimbrel::stereo

int main(int argc, char** argv) { return nimbrel::stereo::Main(argc, argv); }
