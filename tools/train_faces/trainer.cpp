/*
 * Trains and measures two families of face cascades. Stage by stage, a trainer's Run draws faces
 * and mined non-faces that pass the stages so far, bins random candidate features on them in
 * MakePool, lets BoostStage pick and weight classifiers, and sets the threshold from the sums of
 * faces, held out where there are any. PixelTrainer works on windows of scanned pictures,
 * RectTrainer on windows within patches, some cut around hits of a scanning cascade. Both call the
 * library through one worker per thread, whose buffers must be filled before the calls that read
 * them. Measuring reuses the same drawing and scanning.
 */
#include "trainer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "face/cascade/face_image.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"
#include "face/detector/work_images.h"

namespace nimbrel::face::train {
namespace {

constexpr int kPlane = kWindow * kWindow;
constexpr int kStack = kFacePixelLevels * kPlane;  // A window's level image and block means.
constexpr int kPatchBytes = kPatchSide * kPatchSide;
constexpr int kPatchesPerPicture = 4;       // Mined from each background for a verifying cascade.
constexpr int kColumns = kIntegralColumns;  // Of the level integrals, as the scan has them.
// Scan cuts a picture to this many pixels a side; what lies beyond is not looked at.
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
// Both ranges keep clear of the sizes 0.76 to 1.10 at which PixelPlacement draws the faces to be
// found. If they overlapped, the same view would be taught as a face and as none.
constexpr double kPartLarger[2] = {1.45, 4};
constexpr double kPartSmaller[2] = {0.4, 0.6};
// In crop pixels 1.2 sides are 48 of 64. With the shift of 0.1 side, 4 more, an upright picture
// reaches 28 pixels from the crop's centre and so stays within its 32.
constexpr double kPartPictureSide = 1.2;  // A large face's picture, in sides of the face.
constexpr double kPartShift = 0.1;        // Largest shift of the face, in sides of the face.

// ---------------------------------------------------------------------------------------------
// Threads and random numbers: every piece of work draws from a generator seeded by its own
// name, so the result depends on neither the order nor the number of threads.

template <typename F>
void ParallelFor(int threads, int n, F&& f) {
  // No more threads than items, and at least one, so n = 0 lands in the branch below and calls
  // nothing. The index t stays under the caller's thread count, which lets callers use workers[t]
  // without a lock.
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
        // Slices are contiguous and rise with t: 10 items on 3 threads give 0-3, 3-6 and 6-10.
        // Callers rely on this when they join per-thread results in the order of t. The 64-bit
        // product keeps n * t from overflowing.
        f(static_cast<int>(int64_t{n} * t / threads),
          static_cast<int>(int64_t{n} * (t + 1) / threads), t);
      } catch (...) {
        // An exception that left a thread's function would end the program. It is kept instead,
        // the last one winning, while the other slices run on to their end.
        std::lock_guard<std::mutex> guard(lock);
        error = std::current_exception();
      }
    });
  }
  // All threads are joined before the rethrow, since they hold references to this frame and to the
  // caller's.
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

// Folds b into a. The two are treated differently, so chained calls depend on the order of their
// values. The arithmetic is unsigned and meant to wrap.
uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9e3779b97f4a7c15ull + b + 0x632be59bd9b4e019ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// Each kind of draw has its own purpose number: 1 and 2 for training and held-out faces, 3 for
// candidates, 5 for measuring patches, 7 and 8 for mining, 11 for measured faces. A new kind needs
// an unused number, or it would repeat another's random stream.
uint64_t SeedOf(uint64_t seed, const std::string& name, uint64_t stage, uint64_t purpose,
                uint64_t index = 0) {
  uint64_t h = seed;
  for (char c : name) h = Mix(h, static_cast<uint8_t>(c));
  return Mix(Mix(Mix(h, stage), purpose), index);
}

// Spends one draw even when a equals b, so a setting that closes a range leaves the later draws as
// they were.
double Uniform(FaceRandom& random, double a, double b) { return a + (b - a) * random.Uniform(); }

// Box-Muller, with two uniform draws for each value. The floor on u keeps the logarithm finite
// when a draw is 0 and limits the result to about 7.4 deviations.
double Gaussian(FaceRandom& random) {
  const double u = std::max(random.Uniform(), 1e-12), v = random.Uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // A longer message is cut to 511 characters; vsnprintf still ends it with a zero.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Pictures of faces and of what is not a face.

// Where the face sits in the window, and how it looks.
struct Placement {
  double dx = 0, dy = 0;  // Of the face centre from the window's, in window pixels.
  double size = 1;        // Face window side over the window side.
  double angle = 0;       // Degrees; positive leans the crown to the left.
  bool mirror = false;
};

// Leaning faces centre on 30 degrees, 15 either way; half profiles lean up to 15 degrees.
double PoseAngle(Pose pose, FaceRandom& random, const TrainSettings& settings) {
  // The lean of kTilted goes one way only. DrawFace applies a mirror after the turn, which would
  // flip the lean, so callers mirror frontal faces alone, whose range is the same on both sides.
  switch (pose) {
    case Pose::kFrontal:
      return Uniform(random, -settings.frontalTilt, settings.frontalTilt);
    case Pose::kTurned:
      return Uniform(random, -15, 15);
    case Pose::kTilted:
      return Uniform(random, 15, 45);
  }
  return 0;
}

// The crop (face window 40 x 40 about (32, 32)) drawn into a side x side picture, its face
// window centred on (cx, cy) and `faceSide` pixels wide.
cv::Mat DrawFace(const cv::Mat& crop, int side, double cx, double cy, double faceSide, double angle,
                 bool mirror) {
  // A face 20 pixels wide takes 2 crop pixels for each output pixel.
  const double s = 40.0 / faceSide;  // Crop pixels per output pixel.
  const double a = angle * kPi / 180, c = std::cos(a) * s, d = std::sin(a) * s;
  const double m = mirror ? -1 : 1;
  // Output index p goes to crop index 31.5 + R * (p - q), q the centre as an index.
  const double qx = cx - 0.5, qy = cy - 0.5;
  // The matrix leads from output to crop. With a positive angle the crown, straight up in the
  // crop, comes out up and to the left. The mirror negates the output's x before the turn, so a
  // mirrored face leans the other way.
  cv::Matx23d map(m * c, -d, 0, m * d, c, 0);
  // The shift that sends q to the crop's centre. Upright, with cx = 10 and faceSide = 20, it is
  // 31.5 - 2 * 9.5 = 12.5: output columns 0 to 19 read crop columns 12.5 to 50.5, the 40 pixel
  // face window.
  map(0, 2) = 31.5 - (map(0, 0) * qx + map(0, 1) * qy);
  map(1, 2) = 31.5 - (map(1, 0) * qx + map(1, 1) * qy);
  cv::Mat out;
  // WARP_INVERSE_MAP tells OpenCV that the map already goes from output to source; without it the
  // map would be inverted first. Pixels outside the crop are filled with its reflection.
  cv::warpAffine(crop, out, cv::Mat(map), {side, side}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REFLECT_101);
  return out;
}

// Light from dim to glaring, with gamma, side light, blur and noise.
void Photometric(cv::Mat& picture, FaceRandom& random, const TrainSettings& settings) {
  cv::Mat f;
  picture.convertTo(f, CV_32F, 1 / 255.0);
  // A gamma between about 0.55 and 1.82, drawn evenly in its logarithm so that brightening and
  // darkening are equally likely.
  const double gamma = std::exp(Uniform(random, -0.6, 0.6));
  cv::pow(f, gamma, f);
  const double mean = cv::mean(f)[0];
  const double contrast = std::exp(Uniform(random, std::log(0.4), std::log(1.2)));
  const double target = std::exp(Uniform(random, std::log(0.12), std::log(0.8)));
  // Moves the mean to the target and stretches about it. Values may leave 0 to 1 here and are
  // clipped in the last conversion: with mean 0.5, contrast 0.4 and target 0.12, black becomes
  // -0.08 and ends at 0, white becomes 0.32 and ends at 82.
  f = (f - mean) * contrast + target;
  if (random.Below(2)) {  // Light from one side.
    // Divided by the width, the slope acts alike at any picture size: half a width from the
    // centre, the strongest light scales a pixel by 0.8 or 1.2.
    const double slope = Uniform(random, -0.4, 0.4) / f.cols, turn = Uniform(random, 0, kPi);
    for (int y = 0; y < f.rows; ++y) {
      for (int x = 0; x < f.cols; ++x) {
        const double t = (x - f.cols / 2.0) * std::cos(turn) + (y - f.rows / 2.0) * std::sin(turn);
        f.at<float>(y, x) *= static_cast<float>(1 + slope * t);
      }
    }
  }
  // The blur's draws are spent whether or not it is applied, so switching settings.blur off does
  // not change the random numbers that follow.
  const bool blur = random.Below(4) == 0;
  const double sigma = Uniform(random, 0.3, 0.9);
  if (blur && settings.blur) cv::GaussianBlur(f, f, {3, 3}, sigma);
  // About one picture in three stays free of noise. The setting is in grey levels, hence the
  // division by 255.
  const double noise = random.Below(3) ? Uniform(random, 0, settings.noise / 255.0) : 0;
  for (int y = 0; y < f.rows; ++y) {
    for (int x = 0; x < f.cols; ++x) f.at<float>(y, x) += float(noise * Gaussian(random));
  }
  // Rounds and saturates to 0 to 255; this is where overexposed and black areas get clipped.
  f.convertTo(picture, CV_8U, 255);
}

// A copy turned by a multiple of 90 degrees (transform & 3), mirrored first when transform & 4.
cv::Mat Transformed(const cv::Mat& picture, int transform) {
  cv::Mat out = picture.clone();  // Never in place: the data set's pictures are shared.
  if (transform & 4) cv::flip(out, out, 1);
  // With the mirror, the eight values of transform give the eight ways to lay a picture on its
  // sides; 0 is a plain copy.
  switch (transform & 3) {
    case 1:
      cv::rotate(out, out, cv::ROTATE_90_CLOCKWISE);
      break;
    case 2:
      cv::rotate(out, out, cv::ROTATE_180);
      break;
    case 3:
      cv::rotate(out, out, cv::ROTATE_90_COUNTERCLOCKWISE);
      break;
    default:
      break;
  }
  return out;
}

// Leaning faces are drawn from the upright crops as well; only their angle in PoseAngle sets them
// apart.
const std::vector<cv::Mat>& FacesOf(const FaceData& data, Pose pose, Split split) {
  return pose == Pose::kTurned ? data.turned[split] : data.frontal[split];
}

// Something that is no face, to be scanned: a background (most), a face turned away from
// upright, or a flat, noisy, graded or grey-framed picture like those the scan meets.
cv::Mat Confuser(const FaceData& data, Pose pose, Split split, FaceRandom& random,
                 const TrainSettings& settings) {
  // Of 20 kinds, 3 are turned faces, 2 flat or graded pictures, 1 a framed one and 14 plain
  // backgrounds.
  const int kind = random.Below(20);
  const std::vector<cv::Mat>& backgrounds = data.backgrounds[split];
  const std::vector<cv::Mat>& faces = FacesOf(data, pose, split);
  // Without crops, kinds 0 to 2 fall through to the flat pictures below.
  if (kind < 3 && !faces.empty()) {
    cv::Mat face = faces[random.Below(static_cast<int>(faces.size()))].clone();
    Photometric(face, random, settings);
    // The transform is 1 to 3 or 5 to 7. Values 0 and 4 must stay out, as they would leave the
    // face upright and offer as a non-face what the cascade has to find.
    return Transformed(face, 1 + random.Below(3) + 4 * random.Below(2));
  }
  if (kind < 5) {
    // Sides of 24 to 103 pixels, so at least one window fits.
    cv::Mat flat(24 + random.Below(80), 24 + random.Below(80), CV_8U);
    const double base = Uniform(random, 0, 255), gx = Uniform(random, -2, 2),
                 gy = Uniform(random, -2, 2), noise = Uniform(random, 0.3, 4);
    for (int y = 0; y < flat.rows; ++y) {
      for (int x = 0; x < flat.cols; ++x) {
        const double v = base + gx * x + gy * y + noise * Gaussian(random);
        // A slope of 2 levels a pixel runs out of range within a larger picture; saturating then
        // leaves areas of pure black or white.
        flat.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
      }
    }
    return flat;
  }
  // Needs at least one background in the split. The pictures themselves may have any size, as the
  // callers deal with small ones.
  cv::Mat picture =
      Transformed(backgrounds[random.Below(static_cast<int>(backgrounds.size()))], random.Below(8));
  if (kind == 5) {  // Small levels are framed in grey.
    cv::Mat framed;
    // At most 40 x 40 pixels of the picture's corner, so the framed result is at most 60 x 60 and
    // many of its windows cross the edge of the frame.
    cv::Mat part = picture(cv::Rect(0, 0, std::min(picture.cols, 40), std::min(picture.rows, 40)));
    cv::copyMakeBorder(part, framed, 10, 10, 10, 10, cv::BORDER_CONSTANT, 128);
    return framed;
  }
  return picture;
}

// `source` shrunk by a factor drawn evenly in log between 1 and the one that leaves a window's
// side; empty when the picture is smaller than a window.
cv::Mat AtRandomScale(const cv::Mat& source, FaceRandom& random) {
  // A picture of 200 x 100 gives 5, so it is shrunk by anything from 1 to 5 times.
  const double most = std::min(source.cols, source.rows) / double(kWindow);
  if (most < 1) return {};
  const double s = std::exp(Uniform(random, 0, std::log(most)));
  cv::Mat level;
  // At the largest factor, rounding could leave 19 pixels of the shorter side; the lower limit
  // keeps one window fitting.
  cv::resize(source, level,
             {std::max(kWindow, int(source.cols / s)), std::max(kWindow, int(source.rows / s))}, 0,
             0, cv::INTER_LINEAR);
  return level;
}

// A face at a size the scan must not take for one, for a scanning cascade: a part of a face far
// too large for the window, or a whole head far too small with what surrounds it, shifted a
// little. The picture is scanned as it is, so that no window frames the face at its size.
cv::Mat FacePart(const FaceData& data, Pose pose, Split split, FaceRandom& random,
                 const TrainSettings& settings) {
  const std::vector<cv::Mat>& faces = FacesOf(data, pose, split);
  // Needs at least one crop; MineBatch checks this before it calls.
  const cv::Mat& crop = faces[random.Below(static_cast<int>(faces.size()))];
  const bool large = random.Below(2) == 0;
  const double* range = large ? kPartLarger : kPartSmaller;
  // Large faces come out 29 to 80 pixels wide, small ones 8 to 12. Around a small one the picture
  // soon needs more than the crop has: 20 pixels with a face of 8 span 100 crop pixels, and
  // DrawFace's reflection fills what is beyond the 64.
  const double faceSide = kWindow * Uniform(random, range[0], range[1]);
  // A large face fills its picture, which stays inside the crop; a small one sits in 1 to 2
  // windows' width.
  const int side =
      large ? static_cast<int>(faceSide * kPartPictureSide) : kWindow + random.Below(kWindow);
  // The shift is a share of the face and not of the picture, so it grows with the face's size.
  const double cx = side / 2.0 + Uniform(random, -kPartShift, kPartShift) * faceSide;
  const double cy = side / 2.0 + Uniform(random, -kPartShift, kPartShift) * faceSide;
  cv::Mat picture = DrawFace(crop, side, cx, cy, faceSide, PoseAngle(pose, random, settings),
                             pose == Pose::kFrontal && random.Below(2));
  Photometric(picture, random, settings);
  return picture;
}

// ---------------------------------------------------------------------------------------------
// Family B: windows as the scan sees them.

struct PixelSamples {
  std::vector<uint8_t> stacks;  // kStack bytes each.
  std::vector<uint32_t> factors;
  // The count comes from `factors` alone, so whoever adds a stack must add its factor too.
  size_t size() const { return factors.size(); }
  // The pointer holds only until the next sample is added, which may move the buffer.
  const uint8_t* stack(size_t i) const { return stacks.data() + i * kStack; }
  // `more` must be another set, because a vector cannot insert a range of itself.
  void Append(const PixelSamples& more, size_t i) {
    stacks.insert(stacks.end(), more.stack(i), more.stack(i) + kStack);
    factors.push_back(more.factors[i]);
  }
};

// The smallest table that loads: one stage with one classifier of two points. It only gives the
// worker a cascade on which to call FacePixelCascade_Normalise; its scores are not used.
std::vector<uint8_t> NormaliserTable() {
  FacePixelClassifier c;
  c.kind = 1;
  c.points = {FacePointCode(0, 0, 0), FacePointCode(1, 0, 0)};
  return FacePixelTable_Encode(0, {FacePixelStageModel{0, {c}}}, false);
}

// What one thread needs to turn windows into samples and to test them, through the library's
// integrals, block means, contrast factors and stage sums.
class PixelWorker {
 public:
  // The image headers point into this object's buffers, and cascades are prepared with the
  // addresses of these headers. A worker must therefore stay where it was built, which is why the
  // trainers create their vector of workers at its full size.
  PixelWorker() {
    for (int l = 0; l < kFacePixelLevels; ++l) {
      layout_[l] = {kFaceImageHeaderSize,      kWindow, kWindow, kFaceDepthU8, 1, kWindow,
                    dummy_.data() + l * kPlane};
    }
    // Comes last, as Load hands out the layouts filled in above.
    normaliser_ = Load(normaliserTable_);
  }

  // A cascade for samples (`forScan` false) or for the worker's scanned level.
  FacePixelCascadePtr Load(std::span<const uint8_t> table, bool forScan = false) {
    FacePixelCascadePtr cascade = FacePixelCascade_Load(kDefaultHeap, nullptr, table, kScales);
    if (!cascade) throw std::runtime_error("a table of the trainer does not load");
    // The two kinds differ in their row length, kWindow for samples and kColumns for the scanned
    // level, so a cascade prepared for one must not be run on the other.
    if (forScan) {
      EnsureScan();
      FacePixelCascade_Prepare(*cascade, &scanSum16_, &scanSq_, &scanSum16_, ScanLevels());
    } else {
      FacePixelCascade_Prepare(*cascade, &sum16Image_, &sqImage_, &sum16Image_,
                               {&layout_[0], &layout_[1], &layout_[2], &layout_[3]});
    }
    // Windows keep their size here; faces of other sizes are met by resizing the picture instead.
    FacePixelCascade_SetScale(*cascade, 1.0);
    return cascade;
  }

  // The sample of a 20 x 20 window: level image, block means and contrast factor.
  void Sample(const uint8_t* window, int pitch, uint8_t* stack, uint32_t* factor) {
    // Packs the rows without gaps, so the source may be a small picture or a place inside the
    // scanned level, whatever its pitch.
    for (int y = 0; y < kWindow; ++y) std::memcpy(stack + y * kWindow, window + y * pitch, kWindow);
    // The caller's buffer may hold anything. Clearing the other planes makes every byte of a
    // sample depend on the window alone, also where the block means write nothing.
    std::memset(stack + kPlane, 0, kStack - kPlane);
    FaceIntegral_Build16(stack, kWindow, sum16_.data(), kColumns * 2, sq_.data(), kColumns * 4,
                         kWindow, kWindow);
    // Level 0 is the window itself, so the block means start at 1; they read the integral built
    // just before.
    for (int k = 1; k < kFacePixelLevels; ++k) {
      FaceImage dst{kFaceImageHeaderSize, kWindow, kWindow, kFaceDepthU8, 1, kWindow,
                    stack + k * kPlane};
      FaceLevel_BlockMean(&dst, &sum16Image_, kWindow, kWindow, k, 0, 0);
    }
    FacePosition entry{0, 0};
    // The window is the only entry, at position 0. A factor of 0 marks a window too flat to test,
    // which callers have to drop.
    FacePixelCascade_Normalise(*normaliser_, kScales - 1, &entry, 1);
    *factor = entry.factor;
  }

  // Whether every stage of `cascade` (loaded for samples) passes the sample.
  bool Passes(FacePixelCascade& cascade, const uint8_t* stack, uint32_t factor) {
    // Only the header of level 0 is exchanged for one on the sample. The other planes lie behind
    // it in the stack at the same distances as in dummy_. The cast is needed because FaceImage has
    // no const form of its data pointer.
    probe_ = layout_[0];
    probe_.data = const_cast<uint8_t*>(stack);
    // The cascade keeps this address, so cascade and worker belong to the same thread, and the
    // next call redirects both.
    cascade.levels[0] = &probe_;
    uint32_t score = 0;
    // The factor is handed in and not worked out again, so the change that Positives makes to it
    // takes part in the test.
    return FacePixelCascade_TestWindow(cascade, {0, factor}, 1, &score, 0) == 1;
  }

  // Scans `level` (at most 511 x 512) with `cascade` (loaded for the scan) in orientation o;
  // calls hit(x, y) for every window that passes. Returns the windows tested.
  template <typename Hit>
  int64_t Scan(const cv::Mat& level, FacePixelCascade& cascade, int o, Hit&& hit) {
    const int width = std::min(level.cols, kMaxLevel), height = std::min(level.rows, kMaxLevel);
    if (width < kWindow || height < kWindow) return 0;
    // The buffer keeps its full row length. Columns and rows past this picture still hold older
    // pixels, but no window below reaches them.
    for (int y = 0; y < height; ++y) {
      std::memcpy(scanStack_.data() + y * kColumns, level.ptr(y), width);
    }
    FaceIntegral_Build16(scanStack_.data(), kColumns, scanSumData_.data(), kColumns * 2,
                         scanSqData_.data(), kColumns * 4, width, height);
    for (int k = 1; k < kFacePixelLevels; ++k) {
      FaceLevel_BlockMean(&scanLevels_[k], &scanSum16_, width, height, k, 0, 0);
    }
    entries_.clear();
    // One entry for each window position: a picture of 40 x 30 has 21 * 11 = 231 of them.
    for (int y = 0; y + kWindow <= height; ++y) {
      for (int x = 0; x + kWindow <= width; ++x) {
        // Column and row packed into one offset; the hit below takes them apart again with the
        // same kColumns.
        entries_.push_back({static_cast<uint32_t>(x + kColumns * y), 0});
      }
    }
    // Fills in the factor of all entries in one call, before any window is tested.
    FacePixelCascade_Normalise(cascade, kScales - 1, entries_.data(),
                               static_cast<int32_t>(entries_.size()));
    // Flat windows are not counted, so pass shares are shares of the windows that a scan really
    // tests.
    int64_t tested = 0;
    for (const FacePosition& entry : entries_) {
      if (entry.factor == 0) continue;  // The scan skips flat windows.
      ++tested;
      uint32_t score = 0;
      if (FacePixelCascade_TestWindow(cascade, entry, o, &score, 0) == 1) {
        hit(static_cast<int>(entry.position % kColumns),
            static_cast<int>(entry.position / kColumns));
      }
    }
    return tested;
  }
  // Rows are kColumns apart. The pixels are those of the latest Scan, so this is for use from its
  // hit callback or before the next call.
  const uint8_t* scanPixel(int x, int y) const { return scanStack_.data() + x + y * kColumns; }

 private:
  // The scan's buffers are far larger than a sample's and are made only when a cascade is first
  // loaded for scanning. They are separate from the sample's own, which lets a hit callback run
  // Sample in the middle of a scan.
  void EnsureScan() {
    // A second call must not build them anew: cascades already loaded hold pointers to these
    // headers.
    if (!scanStack_.empty()) return;
    scanStack_.assign(size_t{kFacePixelLevels} * kColumns * kColumns, 0);
    scanSumData_.assign(size_t{kColumns} * (kColumns + 3), 0);
    scanSqData_.assign(size_t{kColumns} * (kColumns + 3) * 2, 0);
    for (int l = 0; l < kFacePixelLevels; ++l) {
      scanLevels_[l] = {kFaceImageHeaderSize,
                        kColumns,
                        kColumns,
                        kFaceDepthU8,
                        1,
                        kColumns,
                        scanStack_.data() + size_t(l) * kColumns * kColumns};
    }
    scanSum16_ = {kFaceImageHeaderSize,
                  kColumns,
                  kColumns + 3,
                  kFaceDepthS16,
                  1,
                  kColumns * 2,
                  reinterpret_cast<uint8_t*>(scanSumData_.data())};
    scanSq_ = {kFaceImageHeaderSize,
               kColumns,
               kColumns + 3,
               kFaceDepthS32,
               1,
               kColumns * 4,
               reinterpret_cast<uint8_t*>(scanSqData_.data())};
  }
  std::array<const FaceImage*, kFacePixelLevels> ScanLevels() const {
    return {&scanLevels_[0], &scanLevels_[1], &scanLevels_[2], &scanLevels_[3]};
  }

  std::vector<uint8_t> normaliserTable_ = NormaliserTable();
  std::vector<uint8_t> dummy_ = std::vector<uint8_t>(kStack);
  std::array<FaceImage, kFacePixelLevels> layout_;
  FaceImage probe_;
  std::vector<uint16_t> sum16_ = std::vector<uint16_t>(kColumns * (kWindow + 3));
  std::vector<uint32_t> sq_ = std::vector<uint32_t>(kColumns * (kWindow + 3) * 2);
  // The initialiser reads sum16_.data(), so sum16_ has to be declared before this header; the same
  // holds for sq_ and sqImage_.
  FaceImage sum16Image_{kFaceImageHeaderSize,
                        kColumns,
                        kWindow + 3,
                        kFaceDepthS16,
                        1,
                        kColumns * 2,
                        reinterpret_cast<uint8_t*>(sum16_.data())};
  FaceImage sqImage_{kFaceImageHeaderSize,
                     kColumns,
                     kWindow + 3,
                     kFaceDepthS32,
                     1,
                     kColumns * 4,
                     reinterpret_cast<uint8_t*>(sq_.data())};
  FacePixelCascadePtr normaliser_;

  std::vector<uint8_t> scanStack_;
  std::vector<uint16_t> scanSumData_;
  std::vector<uint32_t> scanSqData_;
  std::array<FaceImage, kFacePixelLevels> scanLevels_;
  FaceImage scanSum16_, scanSq_;
  // Kept from scan to scan, since clearing a vector leaves its memory in place.
  std::vector<FacePosition> entries_;
};

// ---------------------------------------------------------------------------------------------
// Family A: windows of the verification patch.

struct RectSample {
  uint8_t x = 0, y = 0, scale = 0;  // Window corner in the patch, scale index.
  // Stays 0 until WindowFactor is asked; a sample that still has 0 then is not kept.
  uint32_t factor = 0;
};

// Patches and windows run in step: window i lies in patch i. A patch with several windows is
// stored once for each.
struct RectSamples {
  std::vector<uint8_t> patches;  // kPatchBytes each.
  std::vector<RectSample> windows;
  size_t size() const { return windows.size(); }
  const uint8_t* patch(size_t i) const { return patches.data() + i * kPatchBytes; }
  void Append(const RectSamples& more, size_t i) {
    patches.insert(patches.end(), more.patch(i), more.patch(i) + kPatchBytes);
    windows.push_back(more.windows[i]);
  }
};

// The verification's window positions at scale index i, as it walks them.
std::vector<int> VerificationPositions(int i) {
  const int win = static_cast<int>(FaceRect_WindowScale(kScales, i) * 20 + 0.5);
  // For a window of 29 pixels this gives 25 - 7 - 14 + 1 = 5, and the end is at most 25 + 7 - 14 =
  // 18. The corner thus moves about a quarter of the window to either side of the middle, never
  // out of the patch.
  const int first = std::max(25 - (win >> 2) - (win >> 1) + 1, 0);
  const int end = std::min(25 + (win >> 2) - (win >> 1), kPatchSide - win);
  // In 1/1024 of a pixel: the two smallest scales go 1.5 pixels at a time, the others 1.
  const int step = (i == 0 || i == 1) ? 1536 : 1024;
  std::vector<int> positions;
  // Adding 512 rounds to the nearest pixel. From 5 in steps of 1536 the corners are 5, 7, 8 and
  // 10.
  for (int q = first << 10; q < end << 10; q += step) positions.push_back((q + 512) >> 10);
  return positions;
}

// Holds one patch and its integrals. Like PixelWorker it must not be moved or copied, as its
// headers point into its own buffers.
class RectWorker {
 public:
  FaceRectCascadePtr Load(std::span<const uint8_t> table) {
    FaceRectCascadePtr cascade = FaceRectCascade_Load(kDefaultHeap, nullptr, table, kScales);
    if (!cascade) throw std::runtime_error("a table of the trainer does not load");
    FaceRectCascade_Prepare(*cascade, &sumImage_, &sqImage_, &sum16Image_);
    return cascade;
  }
  // Has to run before any test, factor, value or sum on a patch, as all of them read the integrals
  // built here. The patch must be one unbroken run of kPatchBytes. A second call replaces the
  // first patch for every cascade loaded by this worker.
  void Take(const uint8_t* patch) {
    std::memcpy(pixels_.data(), patch, kPatchBytes);
    FaceIntegral_Build32(&patchImage_, &sumImage_, &sqImage_);
  }
  // The integral has one more row and column than the patch, so its rows are kPatchSide + 1 apart
  // and entry (x, y) is the sum of what lies above and to the left of pixel (x, y).
  const uint32_t* window(int x, int y) const { return sum_.data() + x + y * (kPatchSide + 1); }

 private:
  std::vector<uint8_t> pixels_ = std::vector<uint8_t>(kPatchBytes);
  std::vector<uint32_t> sum_ = std::vector<uint32_t>((kPatchSide + 1) * (kPatchSide + 1));
  std::vector<uint32_t> sq_ = std::vector<uint32_t>(kColumns * (kPatchSide + 1));
  // Only handed to Prepare; Take does not fill it.
  std::vector<uint16_t> sum16_ = std::vector<uint16_t>(kColumns * 4);
  FaceImage patchImage_{kFaceImageHeaderSize, kPatchSide,    kPatchSide, kFaceDepthU8, 1,
                        kPatchSide,           pixels_.data()};
  FaceImage sumImage_{kFaceImageHeaderSize,
                      kPatchSide + 1,
                      kPatchSide + 1,
                      kFaceDepthS32,
                      1,
                      (kPatchSide + 1) * 4,
                      reinterpret_cast<uint8_t*>(sum_.data())};
  FaceImage sqImage_{kFaceImageHeaderSize,
                     kColumns,
                     kPatchSide + 1,
                     kFaceDepthS32,
                     1,
                     kColumns * 4,
                     reinterpret_cast<uint8_t*>(sq_.data())};
  FaceImage sum16Image_{kFaceImageHeaderSize,
                        kColumns,
                        4,
                        kFaceDepthS16,
                        1,
                        kColumns * 2,
                        reinterpret_cast<uint8_t*>(sum16_.data())};
};

bool RectPasses(FaceRectCascade& cascade, RectWorker& worker, const uint8_t* patch,
                const RectSample& w) {
  worker.Take(patch);
  FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, w.scale));
  uint32_t score = 0;
  // The corner travels as one 64-bit value, x in the low half and y in the high one. The scale
  // must have been set before, since w.scale only names it.
  return FaceRectCascade_TestWindow(cascade, w.x | uint64_t{w.y} << 32, 1, w.scale, &score) == 1;
}

// ---------------------------------------------------------------------------------------------
// The two families behind one boosting loop.

struct Quantised {
  int32_t lo = 0;  // f * n at the centre of bin 0.
  uint32_t q1 = 0;
};

// Bins wide enough that 1024 of them hold every value the feature can take in a window, at
// least 0.04 of the window's deviation, and otherwise spanning the middle 99 % of the values.
Quantised Quantise(std::vector<int32_t>& values, double bound, double unit) {
  // Reorders `values`, so callers pass a copy, which must not be empty.
  const size_t n = values.size();
  // With 1000 values the ends are those ranked 5 and 994, so a few outliers cannot stretch the
  // bins.
  std::nth_element(values.begin(), values.begin() + n / 200, values.end());
  const double low = values[n / 200];
  std::nth_element(values.begin(), values.begin() + (n - 1 - n / 200), values.end());
  const double high = values[n - 1 - n / 200];
  // The first term puts `low` in the middle of bin 0 and `high` in that of the last bin. The third
  // divides by 1000 and not 1024, which leaves some room for rounding at the far end.
  const double width = std::max({(high - low) / (kFaceBins - 1), 0.04 * unit,
                                 (std::min(bound, 2147483647.0) + std::abs(low)) / 1000});
  Quantised q;
  q.lo = static_cast<int32_t>(low);
  // The clamp also limits the width: 2^35 / 1048576 is 32768, so narrower bins are widened to
  // that.
  q.q1 = static_cast<uint32_t>(std::clamp(std::ldexp(1.0, 35) / width, 1.0, 1048576.0));
  return q;
}

struct Pool {
  int features = 0;
  int samples = 0;
  int positives = 0;
  // Row k starts at k * samples. Within a row the faces come first, then the others, in the order
  // of the sets given to MakePool.
  std::vector<uint8_t> bins;  // Feature-major.
  std::vector<Quantised> quant;
};

struct Round {
  // Stays -1 when the pool has no feature to offer.
  int feature = -1;
  double z = 1e300;  // Sum over the bins of the root of the face and non-face weights.
  std::array<double, kFaceBins> vote{};
};

// Finds the feature that best parts faces from others under the given weights. Each thread keeps
// the best of its slice of features, and the slices are compared at the end.
Round Boost(const Pool& pool, const std::vector<double>& weights, int threads) {
  std::vector<std::pair<double, int>> best(std::max(1, threads), {1e300, -1});
  std::vector<std::array<double, kFaceBins>> votes(best.size());
  ParallelFor(threads, pool.features, [&](int begin, int end, int t) {
    for (int k = begin; k < end; ++k) {
      std::array<double, kFaceBins> wp{}, wn{};
      const uint8_t* bins = pool.bins.data() + size_t(k) * pool.samples;
      for (int i = 0; i < pool.positives; ++i) wp[bins[i]] += weights[i];
      for (int i = pool.positives; i < pool.samples; ++i) wn[bins[i]] += weights[i];
      std::array<double, kFaceBins> sp, sn;
      // Each bin is averaged with its neighbours, so a vote does not hang on the few samples that
      // happen to fall into one bin. At the ends the bin stands in for its missing neighbour: bin
      // 0 gets (3 * w0 + w1) / 4. No weight is lost.
      constexpr int wide = 1;  // 1-2-1
      for (int b = 0; b < kFaceBins; ++b) {
        double p = 0, q = 0, total = 0;
        for (int d = -wide; d <= wide; ++d) {
          const int j = std::clamp(b + d, 0, kFaceBins - 1);
          const double weight = wide + 1 - std::abs(d);
          p += weight * wp[j], q += weight * wn[j], total += weight;
        }
        sp[b] = p / total, sn[b] = q / total;
      }
      double z = 0;
      // 0 when no bin holds both faces and others, and at most 0.5, since the weights add up to 1.
      // Smaller is better.
      for (int b = 0; b < kFaceBins; ++b) z += std::sqrt(sp[b] * sn[b]);
      if (z < best[t].first) {
        best[t] = {z, k};
        for (int b = 0; b < kFaceBins; ++b) {
          constexpr double eps = 1e-4;
          // The small term keeps the logarithm finite and lets an empty bin vote 0. Shares of 0.09
          // and 0.01 vote 0.5 * ln(0.0901 / 0.0101), about 1.09 for a face. The limit of 2 stops
          // one classifier from deciding a stage alone.
          votes[t][b] = std::clamp(0.5 * std::log((sp[b] + eps) / (sn[b] + eps)), -2.0, 2.0);
        }
      }
    }
  });
  Round round;
  // Ties go to the lower feature number, within a slice by the strict comparison above and here
  // because slices rise with t. The pick therefore does not depend on the number of threads.
  for (size_t t = 0; t < best.size(); ++t) {
    if (best[t].second >= 0 && best[t].first < round.z) {
      round.z = best[t].first;
      round.feature = best[t].second;
      round.vote = votes[t];
    }
  }
  return round;
}

FaceScores ScoresOf(const std::array<double, kFaceBins>& vote, double factor) {
  FaceScores scores{};
  for (int b = 0; b < kFaceBins; ++b) {
    // With a factor of 1, a vote of 1.09 is stored as 17859 and one of 2 would be 32768, which the
    // clamp turns into 32767 so that it fits 16 bits.
    scores[b] =
        static_cast<int16_t>(std::clamp(std::lround(factor * 16384 * vote[b]), -32767L, 32767L));
  }
  return scores;
}

// Classifiers a small step away from one, and the pool of their bins on the stage's samples.
template <typename Classifier>
struct Neighbourhood {
  // Left empty, this function switches the walk off.
  std::function<std::vector<Classifier>(const Classifier&)> of;
  std::function<Pool(const std::vector<Classifier>&)> pool;
};

// Boosts one stage of `size` classifiers from `pool` (candidate c is features[c]). With a
// neighbourhood, each round's pick then walks to the best of its neighbours while that helps.
template <typename Classifier>
FaceStageModel<Classifier> BoostStage(const Pool& pool, const std::vector<Classifier>& candidates,
                                      int size, bool pixelFamily, const TrainSettings& settings,
                                      const std::string& label,
                                      const Neighbourhood<Classifier>& near = {}) {
  // Faces and others start with half of the weight each, however many there are: 300 faces get
  // 1/600 apiece.
  std::vector<double> weights(pool.samples);
  const int negatives = pool.samples - pool.positives;
  for (int i = 0; i < pool.samples; ++i) {
    weights[i] = 0.5 / (i < pool.positives ? pool.positives : std::max(negatives, 1));
  }
  FaceStageModel<Classifier> stage;
  for (int r = 0; r < size; ++r) {
    Round round = Boost(pool, weights, settings.threads);
    // The pool must offer at least one candidate, as an empty one would give the index -1 here.
    Classifier c = candidates[round.feature];
    Quantised q = pool.quant[round.feature];
    const uint8_t* bins = pool.bins.data() + size_t(round.feature) * pool.samples;
    // A step's pool ends with the step, while the bins are still needed for the new weights, so
    // they are copied here.
    std::vector<uint8_t> walked;  // The bins of a neighbour the walk moved to.
    for (int step = 0; near.of && step < settings.refineSteps; ++step) {
      const std::vector<Classifier> around = near.of(c);
      if (around.empty()) break;
      const Pool local = near.pool(around);
      // Judged under the same weights as the pick itself, which makes the two values of z
      // comparable.
      const Round better = Boost(local, weights, settings.threads);
      // The walk ends at the first step that gains nothing worth the name. The margin keeps it
      // from wandering between neighbours that differ by rounding only.
      if (better.feature < 0 || !(better.z < round.z * (1 - kWalkGain))) break;
      c = around[better.feature];
      q = local.quant[better.feature];
      const uint8_t* row = local.bins.data() + size_t(better.feature) * local.samples;
      walked.assign(row, row + local.samples);
      bins = walked.data();
      // From here round.feature counts within the neighbours and no longer within `candidates`;
      // only z and the votes are used further on.
      round = better;
    }
    // The pixel family stores the offset 8192 - lo, the same that MakePool bins with, so lo = 1000
    // is kept as 7192; the other family stores lo itself. The subtraction is unsigned because it
    // may leave the signed range.
    c.q0 = pixelFamily ? static_cast<int32_t>(8192u - static_cast<uint32_t>(q.lo)) : q.lo;
    c.q1 = q.q1;
    // Overwrites what the candidate carried. Neighbours are copies of c from before this line, so
    // their old scores do not matter.
    c.scores = ScoresOf(round.vote, settings.scoreFactor);
    stage.classifiers.push_back(c);
    double total = 0;
    for (int i = 0; i < pool.samples; ++i) {
      // A face whose bin votes 1.09 for it drops to about a third of its weight, a non-face in
      // that bin rises to about three times. The next round thus looks at what is still wrong. The
      // exact vote is used, not the rounded score.
      weights[i] *= std::exp((i < pool.positives ? -1 : 1) * round.vote[bins[i]]);
      total += weights[i];
    }
    // Back to a sum of 1, on which the range of z and the small term in the votes rest.
    for (double& w : weights) w /= total;
    if ((r + 1) % 25 == 0 || r + 1 == size) {
      settings.log(Format("%s  round %d/%d", label.c_str(), r + 1, size));
    }
  }
  return stage;
}

// Where the faces' and the others' sums lie, for the log.
std::string Spread(std::vector<int32_t> faces, std::vector<int32_t> others) {
  // Takes the value with a share q of the sums below it: of 1000 sums, 0.01 gives the one ranked
  // 10. The index is held inside the vector, and an empty set shows as 0.
  auto at = [](std::vector<int32_t>& v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * v.size()))];
  };
  return Format("faces %d/%d/%d/%d (0.1/1/10/50 %%), others %d/%d/%d (50/90/99 %%)",
                at(faces, 0.001), at(faces, 0.01), at(faces, 0.1), at(faces, 0.5), at(others, 0.5),
                at(others, 0.9), at(others, 0.99));
}

// The threshold that keeps `recall` of the sums: the lowest kept sum less one.
int32_t ThresholdFor(std::vector<int32_t> sums, double recall) {
  // Without sums every window should pass. Half of the lowest integer does that and still lets a
  // sum below 2^30 be compared by subtraction without overflow.
  if (sums.empty()) return INT32_MIN / 2;
  std::sort(sums.begin(), sums.end());
  // Of 10 sums a recall of 0.9 keeps 9, so the second lowest is the last to pass. One is taken off
  // because a window passes only when its sum exceeds the threshold by at least 1. At least one
  // sum is always kept.
  const size_t kept = static_cast<size_t>(std::ceil(recall * sums.size()));
  return sums[sums.size() - std::max<size_t>(kept, 1)] - 1;
}

void SaveState(const TrainSettings& settings, const std::string& name,
               const std::vector<uint8_t>& table) {
  if (settings.stateFolder.empty()) return;
  std::filesystem::create_directories(settings.stateFolder);
  const std::string file = settings.stateFolder + "/" + name + ".stages";
  // Writes beside the old file and renames over it, so a run stopped while writing leaves the
  // previous stages readable. The unnamed stream closes at the end of the statement, before the
  // rename.
  std::ofstream(file + ".new", std::ios::binary)
      .write(reinterpret_cast<const char*>(table.data()),
             static_cast<std::streamsize>(table.size()));
  std::filesystem::rename(file + ".new", file);
}

std::vector<uint8_t> LoadState(const TrainSettings& settings, const std::string& name) {
  if (settings.stateFolder.empty()) return {};
  std::ifstream in(settings.stateFolder + "/" + name + ".stages", std::ios::binary);
  // A file that does not exist reads as empty, which Run takes as nothing done yet.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stage t's jitter: the scan's early stages also see faces a level apart and off the grid.
Placement PixelPlacement(Pose pose, int stage, FaceRandom& random, const TrainSettings& settings) {
  Placement p;
  const bool early = stage <= kLastEarlyStage;
  // Early faces are 15 to 22 pixels wide in the window of 20, later ones 18 to 22. The early range
  // reaches further down than up, for the face that falls between two levels.
  p.size = early ? Uniform(random, 0.76, 1.10) : Uniform(random, 0.9, 1.1);
  p.dx = early ? Uniform(random, -1.5, 1.5) : Uniform(random, -1, 1);
  p.dy = Uniform(random, -1, 1);
  p.angle = PoseAngle(pose, random, settings);
  p.mirror = pose == Pose::kFrontal && random.Below(2);
  return p;
}

// ---------------------------------------------------------------------------------------------
// Family B training.

struct PixelTrainer {
  // The trainer only refers to its data, job and settings, so all three must outlive it.
  const FaceData& data;
  const CascadeJob& job;
  const TrainSettings& settings;
  std::vector<PixelWorker> workers = std::vector<PixelWorker>(std::max(1, settings.threads));

  // Faces of `split` that pass `table`; drawn with stage t's jitter.
  PixelSamples Positives(std::span<const uint8_t> table, int stage, int count, Split split,
                         uint64_t purpose) {
    const std::vector<cv::Mat>& faces = FacesOf(data, job.pose, split);
    PixelSamples out;
    if (faces.empty()) return out;
    // For 300 faces a batch has 256 draws, and up to 5 batches start below the limit of 1200. When
    // the table passes few faces, fewer than `count` come back.
    const int batch = std::max(256, count / 4);
    for (int start = 0; out.size() < size_t(count) && start < count * 4; start += batch) {
      std::vector<PixelSamples> parts(workers.size());
      // Chars and not bools, with one list for each thread.
      std::vector<std::vector<char>> pass(workers.size());
      ParallelFor(settings.threads, batch, [&](int begin, int end, int t) {
        PixelWorker& worker = workers[t];
        // Each slice loads its own cascade, because Passes writes the sample's address into it.
        FacePixelCascadePtr cascade = worker.Load(table);
        for (int n = begin; n < end; ++n) {
          // Seeded by the number of the draw, so draw n is the same face whichever thread makes
          // it.
          FaceRandom random(SeedOf(settings.seed, job.name, stage, purpose, start + n));
          const cv::Mat& crop = faces[random.Below(static_cast<int>(faces.size()))];
          const Placement p = PixelPlacement(job.pose, stage, random, settings);
          cv::Mat window =
              DrawFace(crop, kWindow, 10 + p.dx, 10 + p.dy, kWindow * p.size, p.angle, p.mirror);
          Photometric(window, random, settings);
          std::vector<uint8_t> stack(kStack);
          uint32_t factor = 0;
          worker.Sample(window.data, static_cast<int>(window.step), stack.data(), &factor);
          // From stage 3 on the contrast factor is up to 15 % off, so those stages learn to bear
          // it. A factor of 0 stays 0 and is dropped on the next line.
          if (stage >= 3) factor = static_cast<uint32_t>(factor * Uniform(random, 0.85, 1.15));
          const bool ok = factor != 0 && worker.Passes(*cascade, stack.data(), factor);
          parts[t].stacks.insert(parts[t].stacks.end(), stack.begin(), stack.end());
          parts[t].factors.push_back(factor);
          pass[t].push_back(ok);
        }
      });
      // Slices are joined in the order of t, which is the order of the draws, so the set is the
      // same for any number of threads.
      for (size_t t = 0; t < parts.size(); ++t) {
        for (size_t i = 0; i < parts[t].size() && out.size() < size_t(count); ++i) {
          if (pass[t][i]) out.Append(parts[t], i);
        }
      }
    }
    return out;
  }

  // Windows that pass `table`, scanned from pictures of `split` at random scales and turns. Each
  // window that passes is taken with one probability, so that the set has the make-up of all
  // the windows that pass: a picture with many of them weighs as much as it should.
  PixelSamples Negatives(std::span<const uint8_t> table, int stage, int count, Split split,
                         int64_t* tested, int64_t* passed) {
    // Two batches are scanned only to count what passes, with nothing taken. The main loop starts
    // at batch 0 again and may take windows from the same pictures.
    const double pilot = static_cast<double>(MineBatch(table, stage, split, 0, 0, nullptr) +
                                             MineBatch(table, stage, split, 1, 0, nullptr));
    // Aims at filling the set from about 400 pictures. With count = 4000 and 6400 hits in the 64
    // pilot pictures, 100 a picture, 40000 are expected and each is taken with probability 0.1.
    // Without hits the limit of 1 takes whatever turns up.
    const double take = std::min(1.0, count / std::max(1.0, pilot / (2 * kItemsPerBatch) * 400));
    PixelSamples out;
    *tested = *passed = 0;
    // Ends with fewer than `count` when the budget of windows is used up; Run then finds the stage
    // starved. The budget is checked between batches, so it may be passed by up to one batch.
    for (int batch = 0; out.size() < size_t(count) && *tested < settings.mineWindows; ++batch) {
      std::vector<PixelSamples> parts(kItemsPerBatch);
      std::vector<int64_t> counts(kItemsPerBatch);
      *passed += MineBatch(table, stage, split, batch, take, &parts, &counts);
      // Joined by picture and not by thread, which keeps the order fixed.
      for (int item = 0; item < kItemsPerBatch; ++item) {
        *tested += counts[item];
        for (size_t i = 0; i < parts[item].size() && out.size() < size_t(count); ++i) {
          out.Append(parts[item], i);
        }
      }
    }
    return out;
  }

  // Scans one batch of pictures; returns the windows that pass, and takes each with probability
  // `take` into `parts` (one per picture) unless that is null.
  int64_t MineBatch(std::span<const uint8_t> table, int stage, Split split, int batch, double take,
                    std::vector<PixelSamples>* parts, std::vector<int64_t>* counts = nullptr) {
    // One slot for each picture, written only by the thread that has the picture, hence no lock.
    std::vector<int64_t> hitCounts(kItemsPerBatch);
    ParallelFor(settings.threads, kItemsPerBatch, [&](int begin, int end, int t) {
      PixelWorker& worker = workers[t];
      FacePixelCascadePtr cascade = worker.Load(table, true);
      for (int item = begin; item < end; ++item) {
        // The stage is part of the seed, so each stage mines pictures of its own, while a pilot
        // batch and the later one of the same number scan the same pictures.
        FaceRandom random(
            SeedOf(settings.seed, job.name, stage, 7, uint64_t(batch) * kItemsPerBatch + item));
        cv::Mat level;
        if (random.Below(kFacePartShare) == 0 && !FacesOf(data, job.pose, split).empty()) {
          level = FacePart(data, job.pose, split, random, settings);
        } else {
          level = AtRandomScale(Confuser(data, job.pose, split, random, settings), random);
          // Too small a picture leaves its counts at 0.
          if (level.empty()) continue;
        }
        const int64_t tested = worker.Scan(level, *cascade, 1, [&](int x, int y) {
          ++hitCounts[item];
          // Each hit is counted before this draw, so the total does not depend on `take`.
          if (!parts || random.Uniform() >= take) return;
          std::vector<uint8_t> stack(kStack);
          uint32_t factor = 0;
          // The sample is built again from the window's own pixels, in the way that Positives
          // builds its faces, and not copied out of the level's planes.
          worker.Sample(worker.scanPixel(x, y), kColumns, stack.data(), &factor);
          (*parts)[item].stacks.insert((*parts)[item].stacks.end(), stack.begin(), stack.end());
          (*parts)[item].factors.push_back(factor);
        });
        if (counts) (*counts)[item] = tested;
      }
    });
    int64_t hits = 0;
    for (int64_t h : hitCounts) hits += h;
    return hits;
  }

  // The classifier with one of its points moved by a pixel or to the next block size.
  static std::vector<FacePixelClassifier> Neighbours(const FacePixelClassifier& c) {
    std::vector<FacePixelClassifier> out;
    for (int p = 0; p < 2 * c.kind; ++p) {
      const auto [x, y, level] = FacePointOf(c.points[p]);
      constexpr int kMoves[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                    {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
      for (const auto& move : kMoves) {
        const int l = level + move[2];
        if (l < 0 || l >= kFacePixelLevels) continue;
        // The largest corner at which a block of 2^l pixels stays inside the window: 19 for single
        // pixels, 12 for blocks of 8.
        const int room = kWindow - (1 << l);
        // A point at 19 that grows to blocks of 2 is drawn back to 18 and so still gives a
        // neighbour.
        const int nx = std::min(x + move[0], room), ny = std::min(y + move[1], room);
        if (nx < 0 || ny < 0) continue;
        FacePixelClassifier moved = c;
        moved.points[p] = FacePointCode(nx, ny, l);
        // A step over the far edge is clipped back to where it began and would only repeat c.
        if (moved.points[p] != c.points[p]) out.push_back(moved);
      }
    }
    return out;
  }

  std::vector<FacePixelClassifier> Candidates(int stage) {
    // Seeded by stage, so each stage chooses among other features, and a resumed run finds the
    // ones it would have had.
    FaceRandom random(SeedOf(settings.seed, job.name, stage, 3));
    std::vector<FacePixelClassifier> candidates(settings.pool);
    for (FacePixelClassifier& c : candidates) {
      c.kind = 1 + random.Below(kFacePixelKinds);
      for (int p = 0; p < 2 * c.kind; ++p) {
        // The corner is drawn after the size, within the room that the size leaves.
        const int level = random.Below(kFacePixelLevels), room = kWindow - (1 << level);
        c.points[p] = FacePointCode(random.Below(room + 1), random.Below(room + 1), level);
      }
    }
    return candidates;
  }

  Pool MakePool(const std::vector<FacePixelClassifier>& candidates, const PixelSamples& positives,
                const PixelSamples& negatives) {
    Pool pool;
    pool.features = static_cast<int>(candidates.size());
    pool.positives = static_cast<int>(positives.size());
    pool.samples = pool.positives + static_cast<int>(negatives.size());
    // The candidates as one stage, sorted by kind; remember where each went.
    FacePixelStageModel all{0, candidates};
    std::vector<FacePixelStageModel> stages{all};
    const std::vector<uint8_t> table = FacePixelTable_Encode(0, stages, false);
    // The table holds the candidates sorted by kind, so its value r belongs to candidate order[r].
    // Kinds 2, 1, 2, 1 give the order 1, 3, 0, 2. The sort must be stable, as the table's is, or
    // bins would be credited to the wrong feature.
    std::vector<int> order(candidates.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return candidates[a].kind < candidates[b].kind; });
    std::vector<int32_t> values(size_t(pool.features) * pool.samples);
    // Threads share out the samples and each writes its own columns of `values`. The second pass
    // shares out the features, for it needs whole rows.
    ParallelFor(settings.threads, pool.samples, [&](int begin, int end, int t) {
      FacePixelCascadePtr cascade = workers[t].Load(table);
      std::vector<int32_t> raw(pool.features);
      for (int i = begin; i < end; ++i) {
        const bool positive = i < pool.positives;
        const PixelSamples& set = positive ? positives : negatives;
        const size_t j = positive ? i : i - pool.positives;
        FacePixelStage_Values(cascade->stages[0], 1, set.stack(j), raw.data());
        for (int r = 0; r < pool.features; ++r) {
          // The raw value times the window's factor, multiplied unsigned so that a product past 32
          // bits wraps with a defined result.
          values[size_t(order[r]) * pool.samples + i] =
              static_cast<int32_t>(static_cast<uint32_t>(raw[r]) * set.factors[j]);
        }
      }
    });
    pool.bins.resize(values.size());
    pool.quant.resize(pool.features);
    ParallelFor(settings.threads, pool.features, [&](int begin, int end, int) {
      std::vector<int32_t> scratch;
      for (int k = begin; k < end; ++k) {
        const int32_t* v = values.data() + size_t(k) * pool.samples;
        // A copy, because Quantise reorders its input and the bins below need the samples in
        // place.
        scratch.assign(v, v + pool.samples);
        // Squared length of the pixel weights: the mean over a block of 4^l pixels adds 1 / 4^l,
        // for example 1/16 for blocks of 4 x 4.
        double norm = 0;
        for (int p = 0; p < 2 * candidates[k].kind; ++p)
          norm += std::ldexp(1.0, -2 * FacePointOf(candidates[k].points[p]).level);
        // The counterpart of `unit` in RectTrainer's pool for a window at scale 1, where the area
        // is 18 * 18 = 324 and its root the 18 in the bound.
        const double unit = 268435456.0 / 324;
        pool.quant[k] = Quantise(scratch, unit * 18 * std::sqrt(norm), unit);
        const int32_t offset =
            static_cast<int32_t>(8192u - static_cast<uint32_t>(pool.quant[k].lo));
        uint8_t* bins = pool.bins.data() + size_t(k) * pool.samples;
        for (int i = 0; i < pool.samples; ++i) {
          // Binned by the library's own function with the offset that BoostStage stores, so the
          // votes are learnt for the bins that the finished table reads.
          bins[i] = static_cast<uint8_t>(FaceBin(offset, pool.quant[k].q1, v[i], 1));
        }
      }
    });
    return pool;
  }

  // Sums of the last stage of `table` on the samples.
  std::vector<int32_t> StageSums(std::span<const uint8_t> table, const PixelSamples& samples) {
    // The table must hold at least one stage. Earlier stages are not run, so the samples have to
    // be ones that already passed them.
    std::vector<int32_t> sums(samples.size());
    ParallelFor(settings.threads, static_cast<int>(samples.size()), [&](int begin, int end, int t) {
      FacePixelCascadePtr cascade = workers[t].Load(table);
      const FacePixelStage& stage = cascade->stages[cascade->stageCount - 1];
      for (int i = begin; i < end; ++i) {
        sums[i] = FacePixelStage_Sum(stage, 1, samples.factors[i], samples.stack(i));
      }
    });
    return sums;
  }

  // Too few windows get through `stages`: fill `negatives` up with the windows that the stages
  // before the last let through and the last rejected most narrowly.
  void FillUp(const std::vector<FacePixelStageModel>& stages, int t, PixelSamples& negatives) {
    const std::vector<uint8_t> table = FacePixelTable_Encode(job.id, stages, false);
    // Leaves out the last stage, so there must be one; Run checks that before it calls.
    const std::vector<uint8_t> before =
        FacePixelTable_Encode(job.id, {stages.begin(), stages.end() - 1}, false);
    int64_t tested = 0, passed = 0;
    // The same table and stage number as when the last stage was trained, so the same seeds mine
    // the same windows again.
    const PixelSamples older =
        Negatives(before, t - 1, settings.negatives, kTrain, &tested, &passed);
    const std::vector<int32_t> sums = StageSums(table, older);
    std::vector<size_t> order(older.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Highest sums first, that is the windows most like faces to the last stage. Stability settles
    // ties by the order of mining.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return sums[a] > sums[b]; });
    for (size_t i = 0; i < order.size() && negatives.size() < size_t(settings.negatives); ++i) {
      negatives.Append(older, order[i]);
    }
  }

  std::vector<FacePixelStageModel> Run() {
    std::vector<FacePixelStageModel> stages;
    const std::vector<uint8_t> saved = LoadState(settings, job.name);
    if (!saved.empty()) stages = FacePixelTable_Decode(saved);
    // A saved run may be longer than the job now asks for; the surplus stages are dropped and
    // nothing is trained.
    if (stages.size() > job.sizes.size()) stages.resize(job.sizes.size());
    if (!stages.empty())
      settings.log(Format("%s: resuming after stage %zu", job.name.c_str(), stages.size()));
    for (int t = static_cast<int>(stages.size()); t < static_cast<int>(job.sizes.size()); ++t) {
      // At the first stage this table is empty and lets every window pass that has a factor.
      const std::vector<uint8_t> table = FacePixelTable_Encode(job.id, stages, false);
      const PixelSamples positives = Positives(table, t, settings.positives, kTrain, 1);
      // Drawn from another split than the training faces. On faces that boosting has seen, the
      // sums would lie too high and the threshold would cost more recall than asked for.
      const PixelSamples held = Positives(table, t, settings.thresholdPositives, kThreshold, 2);
      int64_t tested = 0, passed = 0;
      PixelSamples negatives = Negatives(table, t, settings.negatives, kTrain, &tested, &passed);
      const std::string label =
          Format("%s stage %d/%zu", job.name.c_str(), t + 1, job.sizes.size());
      settings.log(
          Format("%s: %zu faces, %zu held out, %zu negatives from %lld windows (%.2g pass)",
                 label.c_str(), positives.size(), held.size(), negatives.size(),
                 static_cast<long long>(tested), tested ? double(passed) / double(tested) : 0.0));
      // Under half of the wanted negatives is too few to learn from. The first stage has no
      // earlier one to fill up from.
      const bool starved = negatives.size() < size_t(settings.negatives) / 2;
      if (starved && !stages.empty()) FillUp(stages, t, negatives);
      const std::vector<FacePixelClassifier> candidates = Candidates(t);
      const Pool pool = MakePool(candidates, positives, negatives);
      // Refers to `negatives` after it has been filled up, so neighbours are judged on the very
      // samples of the main pool.
      const Neighbourhood<FacePixelClassifier> near = {
          Neighbours, [&](const std::vector<FacePixelClassifier>& around) {
            return MakePool(around, positives, negatives);
          }};
      FacePixelStageModel stage =
          BoostStage(pool, candidates, job.sizes[t], true, settings, label, near);
      stages.push_back(stage);
      stages.back().threshold = 0;
      const std::vector<uint8_t> trial = FacePixelTable_Encode(job.id, stages, false);
      const double recall = t <= kLastEarlyStage ? settings.earlyRecall : settings.lateRecall;
      // Falls back on the training faces when no held-out face got through.
      const std::vector<int32_t> heldSums = StageSums(trial, held.size() ? held : positives);
      stages.back().threshold = ThresholdFor(heldSums, recall);
      // A stage's sum does not depend on the order of its classifiers, so the threshold found
      // before the sorting still holds.
      FaceStages_SortByKind(stages);
      const std::vector<uint8_t> done = FacePixelTable_Encode(job.id, stages, false);
      const std::vector<int32_t> negativeSums = StageSums(done, negatives);
      // The complement of the pass rule: a window needs a sum at least 1 above the threshold.
      const auto rejected = std::count_if(negativeSums.begin(), negativeSums.end(), [&](int32_t s) {
        return s - stages.back().threshold < 1;
      });
      settings.log(label + ": " + Spread(heldSums, negativeSums));
      settings.log(Format("%s: threshold %d rejects %.1f %% of its negatives", label.c_str(),
                          stages.back().threshold,
                          100.0 * rejected / std::max<size_t>(negatives.size(), 1)));
      // Saved after each stage, with all stages so far, so that LoadState needs a single file.
      SaveState(settings, job.name, done);
    }
    return stages;
  }
};

// ---------------------------------------------------------------------------------------------
// Family A training.

bool RectInside(int kind, const FaceRectGeometry& words) {
  // No rectangle may start before the window at any scale (the largest starts at the patch's
  // edge), nor end more than a pixel past it.
  for (int i = 0; i < kScales; ++i) {
    const double s = FaceRect_WindowScale(kScales, i);
    const int side = static_cast<int>(kWindow * s + 0.5);
    // All orientations are checked, since the boxes are laid out anew, with their own rounding,
    // for each of them.
    for (int o = 1; o <= kFaceOrientations; ++o) {
      std::array<FaceBox, 2> boxes{};
      const int count = FaceRect_Boxes(kind, words, s, o, boxes);
      // A shape that cannot be laid out at one of the scales is turned down altogether.
      if (count == 0) return false;
      for (int b = 0; b < count; ++b) {
        if (boxes[b].x < 0 || boxes[b].y < 0 || boxes[b].x + boxes[b].width > side + 1 ||
            boxes[b].y + boxes[b].height > side + 1) {
          return false;
        }
      }
    }
  }
  return true;
}

// Squared length of the feature's pixel weights at window scale s.
double WeightNorm(int kind, const FaceRectGeometry& words, double s) {
  std::array<FaceBox, 2> b{};
  FaceRect_Boxes(kind, words, s, 1, b);
  auto area = [](FaceBox box) { return double(box.width) * box.height; };
  // The sum of weight squared times area for each kind: a part that counts with weight 2 adds four
  // times its pixels.
  switch (kind) {
    case 1:
    case 2:
    case 5:
      return area(b[0]);
    case 3:
    case 4:
      return 2 * area(b[0]);
    case 6:
    case 7:
      return area(b[0]) + area(b[1]);
    case 8:
    case 9:
      return 6 * area(b[1]);
    default:
      return 12 * area(b[1]);
  }
}

// The counterpart of PixelTrainer, with the same order of steps. It differs in its samples, in
// mining partly where a scanning cascade fires, in boosting without a walk, and in how it treats a
// stage short of negatives.
struct RectTrainer {
  const FaceData& data;
  const CascadeJob& job;
  const TrainSettings& settings;
  std::vector<RectWorker> workers = std::vector<RectWorker>(std::max(1, settings.threads));
  // Without a scan table no scanners are made, and ScanHitPatches returns nothing.
  std::vector<PixelWorker> scanners =
      std::vector<PixelWorker>(job.scanTable.empty() ? 0 : workers.size());

  // Faces are drawn at scale index 2 in 70 % of the cases and at 1 and 3 in 15 % each; 0 and 4 are
  // left to the negatives.
  static int PickScale(FaceRandom& random) {
    const int r = random.Below(20);
    return r < 14 ? 2 : (r < 17 ? 1 : 3);
  }

  RectSamples Positives(std::span<const uint8_t> table, int stage, int count, Split split,
                        uint64_t purpose) {
    const std::vector<cv::Mat>& faces = FacesOf(data, job.pose, split);
    RectSamples out;
    if (faces.empty()) return out;
    const int batch = std::max(256, count / 4);
    for (int start = 0; out.size() < size_t(count) && start < count * 4; start += batch) {
      std::vector<RectSamples> parts(workers.size());
      std::vector<std::vector<char>> pass(workers.size());
      ParallelFor(settings.threads, batch, [&](int begin, int end, int t) {
        RectWorker& worker = workers[t];
        FaceRectCascadePtr cascade = worker.Load(table);
        for (int n = begin; n < end; ++n) {
          FaceRandom random(SeedOf(settings.seed, job.name, stage, purpose, start + n));
          const cv::Mat& crop = faces[random.Below(static_cast<int>(faces.size()))];
          RectSample w;
          w.scale = static_cast<uint8_t>(PickScale(random));
          const int side = static_cast<int>(kWindow * FaceRect_WindowScale(kScales, w.scale) + 0.5);
          // The middle position or the one after it. A window of 29 in a patch of 50 has 21 pixels
          // to spare, so its corner is at 10 or 11, on either side of the true middle of 10.5.
          const int corner = (kPatchSide - side) / 2 + random.Below(2);
          w.x = static_cast<uint8_t>(corner);
          w.y = static_cast<uint8_t>((kPatchSide - side) / 2 + random.Below(2));
          // Three quarters of a pixel for a window of 29, and in proportion for others, so the
          // shift is the same share of the face at each scale.
          const double jitter = 0.75 * side / 29.0;
          const double cx = w.x + side / 2.0 + Uniform(random, -jitter, jitter);
          const double cy = w.y + side / 2.0 + Uniform(random, -jitter, jitter);
          cv::Mat patch = DrawFace(crop, kPatchSide, cx, cy, side * Uniform(random, 0.9, 1.1),
                                   PoseAngle(job.pose, random, settings),
                                   job.pose == Pose::kFrontal && random.Below(2));
          Photometric(patch, random, settings);
          // The integrals come first, then the scale, then the factor; each call relies on the
          // ones before.
          worker.Take(patch.data);
          FaceRectCascade_SetScale(*cascade, FaceRect_WindowScale(kScales, w.scale));
          w.factor = FaceRectCascade_WindowFactor(*cascade, w.x | uint64_t{w.y} << 32, w.scale);
          uint32_t score = 0;
          // A factor of 0 ends the check before the test, and the window is left out of the
          // result.
          const bool ok =
              w.factor != 0 && FaceRectCascade_TestWindow(*cascade, w.x | uint64_t{w.y} << 32, 1,
                                                          w.scale, &score) == 1;
          parts[t].patches.insert(parts[t].patches.end(), patch.data, patch.data + kPatchBytes);
          parts[t].windows.push_back(w);
          pass[t].push_back(ok);
        }
      });
      for (size_t t = 0; t < parts.size(); ++t) {
        for (size_t i = 0; i < parts[t].size() && out.size() < size_t(count); ++i) {
          if (pass[t][i]) out.Append(parts[t], i);
        }
      }
    }
    return out;
  }

  // Calls hit(x, y, scale index) for every verification window of the patch that passes.
  template <typename Hit>
  int64_t ScanPatch(FaceRectCascade& cascade, RectWorker& worker, const uint8_t* patch, int o,
                    Hit&& hit) {
    worker.Take(patch);
    int64_t tested = 0;
    for (int i = 0; i < kScales; ++i) {
      // The scale is set once for all positions of a scale, so a hit callback must not change it.
      FaceRectCascade_SetScale(cascade, FaceRect_WindowScale(kScales, i));
      const std::vector<int> positions = VerificationPositions(i);
      for (int y : positions) {
        for (int x : positions) {
          // Counts each position, flat ones too, unlike the scan of the pixel family.
          ++tested;
          uint32_t score = 0;
          if (FaceRectCascade_TestWindow(cascade, x | uint64_t(y) << 32, o, i, &score) == 1) {
            hit(x, y, i);
          }
        }
      }
    }
    return tested;
  }

  // The patch of `source` pixels about (cx, cy), s source pixels to a patch pixel.
  static cv::Mat PatchAt(const cv::Mat& source, double cx, double cy, double s) {
    // Patch index 24.5, the middle of 50 pixels, reads source index cx. With s = 2 and cx = 100,
    // indices 0 to 49 read 51 to 149.
    cv::Matx23d map(s, 0, cx - s * 24.5, 0, s, cy - s * 24.5);
    cv::Mat patch;
    // Whatever reaches beyond the source is black.
    cv::warpAffine(source, patch, cv::Mat(map), {kPatchSide, kPatchSide},
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
    return patch;
  }

  static cv::Mat BackgroundPatch(const cv::Mat& source, FaceRandom& random) {
    // The patch covers at most the shorter side of the source: 200 x 150 with a patch of 50 gives
    // factors from 1 to 3. A source smaller than a patch is taken at its own size.
    const double most = std::max(1.0, std::min(source.cols, source.rows) / double(kPatchSide));
    const double s = std::exp(Uniform(random, 0, std::log(most)));
    // The centre may lie at the very edge, so part of a patch can be outside the picture.
    return PatchAt(source, Uniform(random, 0, source.cols), Uniform(random, 0, source.rows), s);
  }

  // Patches about windows that the scanning cascade takes for faces in `source`, scanned upright
  // at a random scale, framed as the verification frames a candidate; at most `count`.
  std::vector<cv::Mat> ScanHitPatches(const cv::Mat& source, FaceRandom& random, int t, int count) {
    std::vector<cv::Mat> out;
    if (scanners.empty()) return out;
    const cv::Mat level = AtRandomScale(source, random);
    if (level.empty()) return out;
    PixelWorker& scanner = scanners[t];
    FacePixelCascadePtr cascade = scanner.Load(job.scanTable, true);
    std::vector<std::pair<int, int>> hits;
    scanner.Scan(level, *cascade, 1, [&](int x, int y) { hits.emplace_back(x, y); });
    // Taken from the real sizes, as rounding the level's sides makes the two factors differ a
    // little from each other and from the factor drawn.
    const double sx = double(source.cols) / level.cols, sy = double(source.rows) / level.rows;
    for (int n = 0; n < count && !hits.empty(); ++n) {
      // Drawn with replacement, so the same window can give two patches when hits are few.
      const auto [x, y] = hits[random.Below(static_cast<int>(hits.size()))];
      // Centres the patch on the hit. At sx = 3 the window of 20 spans 60 source pixels, which are
      // made kFaceInPatch pixels wide in the patch.
      out.push_back(PatchAt(source, (x + kWindow / 2.0) * sx, (y + kWindow / 2.0) * sy,
                            kWindow * sx / kFaceInPatch));
    }
    return out;
  }

  RectSamples Negatives(std::span<const uint8_t> table, int stage, int count, Split split,
                        int64_t* tested, int64_t* passed) {
    // The pilot counts passing windows per picture, that is over all patches cut from it, and the
    // share taken follows as for the other family.
    const double pilot = static_cast<double>(MineBatch(table, stage, split, 0, 0, nullptr) +
                                             MineBatch(table, stage, split, 1, 0, nullptr));
    const double take = std::min(1.0, count / std::max(1.0, pilot / (2 * kItemsPerBatch) * 400));
    RectSamples out;
    *tested = *passed = 0;
    for (int batch = 0; out.size() < size_t(count) && *tested < settings.mineWindows; ++batch) {
      std::vector<RectSamples> parts(kItemsPerBatch);
      std::vector<int64_t> counts(kItemsPerBatch);
      *passed += MineBatch(table, stage, split, batch, take, &parts, &counts);
      for (int item = 0; item < kItemsPerBatch; ++item) {
        *tested += counts[item];
        for (size_t i = 0; i < parts[item].size() && out.size() < size_t(count); ++i) {
          out.Append(parts[item], i);
        }
      }
    }
    return out;
  }

  // As for family B: patches of one batch of pictures, each passing window taken with `take`.
  int64_t MineBatch(std::span<const uint8_t> table, int stage, Split split, int batch, double take,
                    std::vector<RectSamples>* parts, std::vector<int64_t>* counts = nullptr) {
    std::vector<int64_t> hitCounts(kItemsPerBatch);
    ParallelFor(settings.threads, kItemsPerBatch, [&](int begin, int end, int t) {
      RectWorker& worker = workers[t];
      FaceRectCascadePtr cascade = worker.Load(table);
      for (int item = begin; item < end; ++item) {
        FaceRandom random(
            SeedOf(settings.seed, job.name, stage, 8, uint64_t(batch) * kItemsPerBatch + item));
        // Here the picture is used whole; the scale is chosen later, for each patch or for the
        // scan.
        const cv::Mat source = Confuser(data, job.pose, split, random, settings);
        // At most half of the patches come from scan hits. The loop below fills up with random
        // ones, so each picture gives the same number whether or not the scan fired.
        std::vector<cv::Mat> patches = ScanHitPatches(source, random, t, kPatchesPerPicture / 2);
        while (patches.size() < size_t(kPatchesPerPicture)) {
          patches.push_back(BackgroundPatch(source, random));
        }
        int64_t tested = 0;
        for (const cv::Mat& patch : patches) {
          // Collected first and worked on after the scan: taking a factor sets the cascade's
          // scale, which inside the callback would change it under ScanPatch's loop.
          std::vector<RectSample> hits;
          tested += ScanPatch(*cascade, worker, patch.data, 1, [&](int x, int y, int i) {
            hits.push_back({uint8_t(x), uint8_t(y), uint8_t(i), 0});
          });
          hitCounts[item] += static_cast<int64_t>(hits.size());
          if (!parts) continue;
          for (RectSample w : hits) {
            if (random.Uniform() >= take) continue;
            FaceRectCascade_SetScale(*cascade, FaceRect_WindowScale(kScales, w.scale));
            // Still reads the integrals that ScanPatch built, so no other patch may be taken in
            // between.
            w.factor = FaceRectCascade_WindowFactor(*cascade, w.x | uint64_t{w.y} << 32, w.scale);
            // Such a window counts as a hit but gives no sample.
            if (w.factor == 0) continue;
            (*parts)[item].patches.insert((*parts)[item].patches.end(), patch.data,
                                          patch.data + kPatchBytes);
            (*parts)[item].windows.push_back(w);
          }
        }
        if (counts) (*counts)[item] = tested;
      }
    });
    int64_t hits = 0;
    for (int64_t h : hitCounts) hits += h;
    return hits;
  }

  std::vector<FaceRectClassifier> Candidates(int stage) {
    FaceRandom random(SeedOf(settings.seed, job.name, stage, 3));
    std::vector<FaceRectClassifier> candidates(settings.pool);
    for (FaceRectClassifier& c : candidates) {
      // The mirrored child reads the mirror image, which rounds differently.
      do {
        // The kind is drawn again with each try, so kinds that seldom fit become rarer in the pool
        // instead of holding the loop up.
        c.kind = 1 + random.Below(kFaceRectKinds);
        c.words = FaceRectShape_Random(c.kind, random);
      } while (!RectInside(c.kind, c.words) ||
               !RectInside(c.kind, FaceRectClassifier_Mirror(c).words));
    }
    return candidates;
  }

  Pool MakePool(const std::vector<FaceRectClassifier>& candidates, const RectSamples& positives,
                const RectSamples& negatives) {
    Pool pool;
    pool.features = static_cast<int>(candidates.size());
    pool.positives = static_cast<int>(positives.size());
    pool.samples = pool.positives + static_cast<int>(negatives.size());
    const std::vector<uint8_t> table =
        FaceRectTable_Encode(0, {FaceRectStageModel{0, candidates}}, false);
    // As in the pixel family, order[r] names the candidate behind value r of the table.
    std::vector<int> order(candidates.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return candidates[a].kind < candidates[b].kind; });
    std::vector<int32_t> values(size_t(pool.features) * pool.samples);
    ParallelFor(settings.threads, pool.samples, [&](int begin, int end, int t) {
      FaceRectCascadePtr cascade = workers[t].Load(table);
      std::vector<int32_t> raw(pool.features);
      for (int i = begin; i < end; ++i) {
        const bool positive = i < pool.positives;
        const RectSamples& set = positive ? positives : negatives;
        const size_t j = positive ? i : i - pool.positives;
        const RectSample& w = set.windows[j];
        // The values are read straight from the integrals, so each sample's patch has to be loaded
        // before its turn.
        workers[t].Take(set.patch(j));
        FaceRectStage_Values(cascade->stages[0], 1, w.scale, workers[t].window(w.x, w.y),
                             raw.data());
        for (int r = 0; r < pool.features; ++r) {
          values[size_t(order[r]) * pool.samples + i] =
              static_cast<int32_t>(static_cast<uint32_t>(raw[r]) * w.factor);
        }
      }
    });
    pool.bins.resize(values.size());
    pool.quant.resize(pool.features);
    // Index 2 is the scale that PickScale prefers. One quantisation serves a feature at all
    // scales, and it is sized here for the most frequent one.
    const double s = FaceRect_WindowScale(kScales, 2);
    // With s = 1.45 the side is int(26.6) = 26 and the area 676.
    const double area = std::pow(static_cast<int>(18 * s + 0.5), 2);
    ParallelFor(settings.threads, pool.features, [&](int begin, int end, int) {
      std::vector<int32_t> scratch;
      for (int k = begin; k < end; ++k) {
        const int32_t* v = values.data() + size_t(k) * pool.samples;
        scratch.assign(v, v + pool.samples);
        const double unit = 268435456.0 / area;  // f * n of a feature one deviation strong.
        const double bound =
            unit * std::sqrt(area * WeightNorm(candidates[k].kind, candidates[k].words, s));
        pool.quant[k] = Quantise(scratch, bound, unit);
        const int32_t offset =
            static_cast<int32_t>(8192u - static_cast<uint32_t>(pool.quant[k].lo));
        uint8_t* bins = pool.bins.data() + size_t(k) * pool.samples;
        for (int i = 0; i < pool.samples; ++i) {
          bins[i] = static_cast<uint8_t>(FaceBin(offset, pool.quant[k].q1, v[i], 1));
        }
      }
    });
    return pool;
  }

  std::vector<int32_t> StageSums(std::span<const uint8_t> table, const RectSamples& samples) {
    std::vector<int32_t> sums(samples.size());
    ParallelFor(settings.threads, static_cast<int>(samples.size()), [&](int begin, int end, int t) {
      FaceRectCascadePtr cascade = workers[t].Load(table);
      const FaceRectStage& stage = cascade->stages[cascade->stageCount - 1];
      for (int i = begin; i < end; ++i) {
        const RectSample& w = samples.windows[i];
        // Sums are read from the worker's integrals too; samples of one patch simply load it
        // again.
        workers[t].Take(samples.patch(i));
        sums[i] = FaceRectStage_Sum(stage, 1, w.scale, w.factor, workers[t].window(w.x, w.y));
      }
    });
    return sums;
  }

  std::vector<FaceRectStageModel> Run() {
    std::vector<FaceRectStageModel> stages;
    const std::vector<uint8_t> saved = LoadState(settings, job.name);
    if (!saved.empty()) stages = FaceRectTable_Decode(saved);
    if (stages.size() > job.sizes.size()) stages.resize(job.sizes.size());
    if (!stages.empty())
      settings.log(Format("%s: resuming after stage %zu", job.name.c_str(), stages.size()));
    for (int t = static_cast<int>(stages.size()); t < static_cast<int>(job.sizes.size()); ++t) {
      const std::vector<uint8_t> table = FaceRectTable_Encode(job.id, stages, false);
      const RectSamples positives = Positives(table, t, settings.positives, kTrain, 1);
      const RectSamples held = Positives(table, t, settings.thresholdPositives, kThreshold, 2);
      int64_t tested = 0, passed = 0;
      const RectSamples negatives =
          Negatives(table, t, settings.negatives, kTrain, &tested, &passed);
      const std::string label =
          Format("%s stage %d/%zu", job.name.c_str(), t + 1, job.sizes.size());
      settings.log(
          Format("%s: %zu faces, %zu held out, %zu negatives from %lld windows (%.2g pass)",
                 label.c_str(), positives.size(), held.size(), negatives.size(),
                 static_cast<long long>(tested), tested ? double(passed) / double(tested) : 0.0));
      // Unlike the other family, a starved stage gets no windows from an earlier one; its
      // threshold is made lenient further down.
      const bool starved = negatives.size() < size_t(settings.negatives) / 2;
      const std::vector<FaceRectClassifier> candidates = Candidates(t);
      const Pool pool = MakePool(candidates, positives, negatives);
      // No neighbourhood is given, so each round keeps its first pick.
      stages.push_back(BoostStage(pool, candidates, job.sizes[t], false, settings, label));
      const std::vector<uint8_t> trial = FaceRectTable_Encode(job.id, stages, false);
      std::vector<int32_t> heldSums = StageSums(trial, held.size() ? held : positives);
      // With few negatives there is little to gain by rejecting. The training faces join the
      // held-out ones and the recall becomes 1, so the threshold goes below the lowest sum of them
      // all.
      if (starved) {
        const std::vector<int32_t> own = StageSums(trial, positives);
        heldSums.insert(heldSums.end(), own.begin(), own.end());
      }
      stages.back().threshold =
          ThresholdFor(heldSums, starved ? 1.0
                                         : (t <= kLastEarlyStage ? settings.earlyVerifyRecall
                                                                 : settings.lateVerifyRecall));
      // Comes after the threshold is set and before the table is encoded, so the stages in memory
      // and in the saved file agree.
      FaceStages_SortByKind(stages);
      const std::vector<uint8_t> done = FaceRectTable_Encode(job.id, stages, false);
      const std::vector<int32_t> negativeSums = StageSums(done, negatives);
      const auto rejected = std::count_if(negativeSums.begin(), negativeSums.end(), [&](int32_t v) {
        return v - stages.back().threshold < 1;
      });
      settings.log(label + ": " + Spread(heldSums, negativeSums));
      settings.log(Format("%s: threshold %d rejects %.1f %% of its negatives", label.c_str(),
                          stages.back().threshold,
                          100.0 * rejected / std::max<size_t>(negatives.size(), 1)));
      SaveState(settings, job.name, done);
    }
    return stages;
  }
};

// Every k-th picture, so that at most `count` remain.
std::vector<cv::Mat> Sampled(const std::vector<cv::Mat>& pictures, int count) {
  // The division rounds up: 100 pictures with a count of 30 give a step of 4 and 25 pictures. They
  // are spread over the whole list and not taken from its start. The count should be positive.
  const size_t step = std::max<size_t>(1, (pictures.size() + count - 1) / std::max(count, 1));
  std::vector<cv::Mat> out;
  for (size_t i = 0; i < pictures.size(); i += step) out.push_back(pictures[i]);
  return out;
}

}  // namespace

// Continues from the state folder when it holds stages under the job's name, and returns old and
// new stages together.
std::vector<FacePixelStageModel> TrainPixelCascade(const FaceData& data, const CascadeJob& job,
                                                   const TrainSettings& settings) {
  PixelTrainer trainer{data, job, settings};
  return trainer.Run();
}

// Draws part of its negatives around hits of job.scanTable when the job has one, so that cascade
// has to be trained first.
std::vector<FaceRectStageModel> TrainRectCascade(const FaceData& data, const CascadeJob& job,
                                                 const TrainSettings& settings) {
  RectTrainer trainer{data, job, settings};
  return trainer.Run();
}

Figures MeasurePixelCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                            const TrainSettings& settings, Split split) {
  // The fixed name goes into the seeds, so tables measured with the same settings meet the same
  // faces and can be compared.
  CascadeJob job{"measure", 0, pose, {}, {}};
  PixelTrainer trainer{data, job, settings};
  Figures figures;
  // With no stages every face that has a factor is drawn. Drawing through `table` itself would
  // keep only the found ones and make the recall 1.
  const std::vector<uint8_t> none = FacePixelTable_Encode(0, {}, false);
  // Faces with the jitter of the later stages, through every stage.
  const int faces = static_cast<int>(FacesOf(data, pose, split).size());
  // Any stage past kLastEarlyStage gives the later jitter. As many faces are drawn as there are
  // crops, but at random, so some crops come twice and others not at all.
  const PixelSamples drawn = trainer.Positives(none, 99, faces, split, 11);
  // Chars and not bools: a vector of bools packs its bits, and threads writing neighbouring
  // elements would disturb each other.
  std::vector<char> found(drawn.size());
  ParallelFor(settings.threads, static_cast<int>(drawn.size()), [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = trainer.workers[t].Load(table);
    for (int i = begin; i < end; ++i)
      found[i] = trainer.workers[t].Passes(*cascade, drawn.stack(i), drawn.factors[i]);
  });
  figures.faces = static_cast<int64_t>(drawn.size());
  figures.found = std::count(found.begin(), found.end(), 1);
  // Every window of every picture at scales 1.2 apart, in four orientations.
  const std::vector<cv::Mat> pictures = Sampled(data.backgrounds[split], settings.measurePictures);
  std::vector<int64_t> windows(pictures.size()), hits(pictures.size());
  ParallelFor(settings.threads, static_cast<int>(pictures.size()), [&](int begin, int end, int t) {
    FacePixelCascadePtr cascade = trainer.workers[t].Load(table, true);
    for (int p = begin; p < end; ++p) {
      // With a shorter side of 100 pixels this gives nine levels, 1 to 1.2^8 = 4.3; the next
      // factor, 5.16, would leave less than a window.
      for (double s = 1; std::min(pictures[p].cols, pictures[p].rows) / s >= kWindow; s *= 1.2) {
        cv::Mat level;
        cv::resize(pictures[p], level, {int(pictures[p].cols / s), int(pictures[p].rows / s)}, 0, 0,
                   cv::INTER_LINEAR);
        for (int o = 1; o <= 4; ++o) {
          // Each orientation counts the windows anew, so false hits are measured per window and
          // orientation.
          windows[p] += trainer.workers[t].Scan(level, *cascade, o, [&](int, int) { ++hits[p]; });
        }
      }
    }
  });
  // Added up after the threads have ended; until then each picture has counters of its own.
  for (size_t p = 0; p < pictures.size(); ++p) {
    figures.windows += windows[p];
    figures.falseHits += hits[p];
  }
  return figures;
}

Figures MeasureRectCascade(const FaceData& data, Pose pose, std::span<const uint8_t> table,
                           const TrainSettings& settings, Split split) {
  CascadeJob job{"measure", 0, pose, {}, {}};
  RectTrainer trainer{data, job, settings};
  Figures figures;
  const std::vector<uint8_t> none = FaceRectTable_Encode(0, {}, false);
  const int faces = static_cast<int>(FacesOf(data, pose, split).size());
  // Faces at the scales that PickScale gives, one window each, as in training.
  const RectSamples drawn = trainer.Positives(none, 99, faces, split, 11);
  std::vector<char> found(drawn.size());
  ParallelFor(settings.threads, static_cast<int>(drawn.size()), [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = trainer.workers[t].Load(table);
    for (int i = begin; i < end; ++i) {
      // RectPasses loads the patch and sets the scale itself, so the samples can come in any
      // order.
      found[i] = RectPasses(*cascade, trainer.workers[t], drawn.patch(i), drawn.windows[i]);
    }
  });
  figures.faces = static_cast<int64_t>(drawn.size());
  figures.found = std::count(found.begin(), found.end(), 1);
  const std::vector<cv::Mat> pictures = Sampled(data.backgrounds[split], settings.measurePictures);
  std::vector<int64_t> windows(pictures.size()), hits(pictures.size());
  ParallelFor(settings.threads, static_cast<int>(pictures.size()), [&](int begin, int end, int t) {
    FaceRectCascadePtr cascade = trainer.workers[t].Load(table);
    for (int p = begin; p < end; ++p) {
      // Seeded by the picture's place in the sampled list, so the patches do not depend on the
      // threads.
      FaceRandom random(SeedOf(settings.seed, "measure", p, 5));
      // Eight random patches stand for a picture, in place of a scan of all of it; each is
      // searched at every scale, position and orientation of the verification.
      for (int n = 0; n < 8; ++n) {
        const cv::Mat patch = RectTrainer::BackgroundPatch(pictures[p], random).clone();
        for (int o = 1; o <= 4; ++o) {
          windows[p] += trainer.ScanPatch(*cascade, trainer.workers[t], patch.data, o,
                                          [&](int, int, int) { ++hits[p]; });
        }
      }
    }
  });
  for (size_t p = 0; p < pictures.size(); ++p) {
    figures.windows += windows[p];
    figures.falseHits += hits[p];
  }
  return figures;
}

}  // namespace nimbrel::face::train
