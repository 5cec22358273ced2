// What every part of the trainer shares: sizes, threads and seeded random numbers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "face/cascade/face_image.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"
#include "face/cascade/table_format.h"
#include "face/detector/work_images.h"

namespace nimbrel::face::train {

constexpr int kPlane = kWindow * kWindow;
constexpr int kStack = kFacePixelLevels * kPlane;  // A window's level image and block means.
constexpr int kPatchBytes = kPatchSide * kPatchSide;
constexpr int kPatchesPerPicture = 4;       // Mined from each background for a verifying cascade.
constexpr int kColumns = kIntegralColumns;  // Of the level integrals, as the scan has them.
constexpr int kMaxLevel = 511;
constexpr int kScales = 5;
constexpr double kPi = 3.14159265358979323846;
constexpr int kItemsPerBatch = 32;  // Mining hands out work in batches of this many pictures.
// Stages 0 to 5 of a scan also meet faces a level apart, and keep more of them.
constexpr int kLastEarlyStage = 5;
// A neighbour must lower the boosting loss by more than this share to be walked to.
constexpr double kWalkGain = 1e-9;
// One in this many pictures mined for a scanning cascade shows a face at a wrong size: larger
// than the window by a factor in the first range, or smaller by one in the second.
constexpr int kFacePartShare = 11;

// Threads and random numbers: every piece of work draws from a generator seeded by its own
// name, so the result depends on neither the order nor the number of threads.

template <typename F>
void ParallelFor(int threads, int n, F&& f) {
  threads = std::max(1, std::min(threads, n));
  if (threads == 1) {
    if (n > 0) f(0, n, 0);
    return;
  }
  std::vector<std::thread> pool;
  std::exception_ptr error;
  std::mutex lock;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      try {
        f(static_cast<int>(int64_t{n} * t / threads),
          static_cast<int>(int64_t{n} * (t + 1) / threads), t);
      } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        error = std::current_exception();
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

// What a generator serves, so that no two kinds of work draw the same numbers. The values are part
// of what a seed trains: changing one changes the tables.
enum Stream : uint64_t {
  kTrainFaces = 1,      // A stage's faces to learn from.
  kThresholdFaces = 2,  // The faces that set its threshold.
  kCandidates = 3,      // The features it tries.
  kMeasurePatches = 5,  // Background patches of the held-out figures.
  kPixelMining = 7,     // Pictures mined for a scanning cascade's negatives.
  kRectMining = 8,      // And for a verifying cascade's.
  kMiningStart = 9,     // Where in the list of pictures a stage's mining starts.
  kHeldOutFaces = 11,   // The held-out figures' faces.
};

uint64_t SeedOf(uint64_t seed, const std::string& name, uint64_t stage, uint64_t purpose,
                uint64_t index = 0);
double Uniform(FaceRandom& random, double a, double b);
double Gaussian(FaceRandom& random);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nimbrel::face::train
