#include "samples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

namespace nimbrel::face::train {
namespace {

constexpr double kPartLarger[2] = {1.45, 4};
constexpr double kPartSmaller[2] = {0.4, 0.6};
constexpr double kPartPictureSide = 1.2;  // A large face's picture, in sides of the face.
constexpr double kPartShift = 0.1;        // Largest shift of the face, in sides of the face.
// Harsher light: one sample in kShadowShare has a shadow over part of it, one in
// kCompressionShare the blocks of a compressed picture (a step of the lowest frequency between the
// two grey levels, growing with frequency); blur reaches a sigma of kHarshBlur, and the noise of a
// picture darker than kDim on average grows kDimNoise times.
constexpr int kShadowShare = 4;
constexpr int kCompressionShare = 5;
constexpr double kCompressionStep[2] = {2, 10};
constexpr double kHarshBlur = 1.1;
constexpr double kDim = 0.3;
constexpr double kDimNoise = 2;
constexpr int kBlock = 8;
// The smallest share of a window that a chip's face window fills, so that the window ends within
// about two pixels of the chip, where its made-up margin is still a reflection of the face.
constexpr double kChipLeast = 0.92;

// A shadow with a soft edge across the picture: the far side darkened by 25 to 60 %.
void Shadow(cv::Mat& f, FaceRandom& random) {
  const double turn = Uniform(random, 0, 2 * kPi), side = std::max(f.cols, f.rows);
  const double offset = Uniform(random, -0.3, 0.3) * side;
  const double soft = Uniform(random, 0.03, 0.2) * side, depth = Uniform(random, 0.25, 0.6);
  for (int y = 0; y < f.rows; ++y) {
    for (int x = 0; x < f.cols; ++x) {
      const double t = (x - f.cols / 2.0) * std::cos(turn) + (y - f.rows / 2.0) * std::sin(turn);
      f.at<float>(y, x) *= static_cast<float>(1 - depth / (1 + std::exp(-(t - offset) / soft)));
    }
  }
}

// Each 8 x 8 block's cosine transform quantised with `step` (in units of the full range) at the
// lowest frequency and coarser at the higher ones, as a compressed picture stores it.
void Compress(cv::Mat& f, double step) {
  cv::Mat padded;
  cv::copyMakeBorder(f, padded, 0, (kBlock - f.rows % kBlock) % kBlock, 0,
                     (kBlock - f.cols % kBlock) % kBlock, cv::BORDER_REFLECT_101);
  for (int by = 0; by < padded.rows; by += kBlock) {
    for (int bx = 0; bx < padded.cols; bx += kBlock) {
      cv::Mat block = padded(cv::Rect(bx, by, kBlock, kBlock)), d;
      cv::dct(block, d);
      for (int v = 0; v < kBlock; ++v) {
        for (int u = 0; u < kBlock; ++u) {
          // The transform is orthonormal: a step of the mean is 8 times a pixel's.
          const double q = step * kBlock * (1 + 0.5 * (u + v));
          d.at<float>(v, u) = static_cast<float>(std::round(d.at<float>(v, u) / q) * q);
        }
      }
      cv::idct(d, d);
      d.copyTo(block);
    }
  }
  padded(cv::Rect(0, 0, f.cols, f.rows)).copyTo(f);
}

}  // namespace

// Leaning faces centre on 30 degrees, 15 either way; half profiles lean up to 15 degrees.
double PoseAngle(Pose pose, FaceRandom& random, const TrainSettings& settings) {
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
  const double s = 40.0 / faceSide;  // Crop pixels per output pixel.
  const double a = angle * kPi / 180, c = std::cos(a) * s, d = std::sin(a) * s;
  const double m = mirror ? -1 : 1;
  // Output index p goes to crop index 31.5 + R * (p - q), q the centre as an index.
  const double qx = cx - 0.5, qy = cy - 0.5;
  cv::Matx23d map(m * c, -d, 0, m * d, c, 0);
  map(0, 2) = 31.5 - (map(0, 0) * qx + map(0, 1) * qy);
  map(1, 2) = 31.5 - (map(1, 0) * qx + map(1, 1) * qy);
  cv::Mat out;
  cv::warpAffine(crop, out, cv::Mat(map), {side, side}, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REFLECT_101);
  return out;
}

// Light from dim to glaring, with gamma, side light, blur and noise; in a share settings.harsh
// of the pictures also partial shadow, more noise in dim light, stronger blur and block
// compression.
void Photometric(cv::Mat& picture, FaceRandom& random, const TrainSettings& settings) {
  const bool harsh = random.Uniform() < settings.harsh;
  cv::Mat f;
  picture.convertTo(f, CV_32F, 1 / 255.0);
  const double gamma = std::exp(Uniform(random, -0.6, 0.6));
  cv::pow(f, gamma, f);
  const double mean = cv::mean(f)[0];
  const double contrast = std::exp(Uniform(random, std::log(0.4), std::log(1.2)));
  const double target = std::exp(Uniform(random, std::log(0.12), std::log(0.8)));
  f = (f - mean) * contrast + target;
  if (random.Below(2)) {  // Light from one side.
    const double slope = Uniform(random, -0.4, 0.4) / f.cols, turn = Uniform(random, 0, kPi);
    for (int y = 0; y < f.rows; ++y) {
      for (int x = 0; x < f.cols; ++x) {
        const double t = (x - f.cols / 2.0) * std::cos(turn) + (y - f.rows / 2.0) * std::sin(turn);
        f.at<float>(y, x) *= static_cast<float>(1 + slope * t);
      }
    }
  }
  if (harsh && random.Below(kShadowShare) == 0) Shadow(f, random);
  const bool blur = random.Below(4) == 0;
  const double sigma = Uniform(random, 0.3, harsh ? kHarshBlur : 0.9);
  if (blur && settings.blur)
    cv::GaussianBlur(f, f, {sigma > 0.9 ? 5 : 3, sigma > 0.9 ? 5 : 3}, sigma);
  const double most = settings.noise / 255.0 * (harsh && target < kDim ? kDimNoise : 1);
  const double noise = random.Below(3) ? Uniform(random, 0, most) : 0;
  for (int y = 0; y < f.rows; ++y) {
    for (int x = 0; x < f.cols; ++x) f.at<float>(y, x) += float(noise * Gaussian(random));
  }
  if (harsh && random.Below(kCompressionShare) == 0) {
    Compress(f, Uniform(random, kCompressionStep[0], kCompressionStep[1]) / 255);
  }
  f.convertTo(picture, CV_8U, 255);
}

// A copy turned by a multiple of 90 degrees (transform & 3), mirrored first when transform & 4.
cv::Mat Transformed(const cv::Mat& picture, int transform) {
  cv::Mat out = picture.clone();  // Never in place: the data set's pictures are shared.
  if (transform & 4) cv::flip(out, out, 1);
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

const std::vector<cv::Mat>& FacesOf(const FaceData& data, Pose pose, Split split) {
  return pose == Pose::kTurned ? data.turned[split] : data.frontal[split];
}

const std::vector<FaceInfo>& InfoOf(const FaceData& data, Pose pose, Split split) {
  return pose == Pose::kTurned ? data.turnedInfo[split] : data.frontalInfo[split];
}

double ChipLeast() { return kChipLeast; }

double ChipLean(double share) {
  // A square window turned by a reaches (|cos a| + |sin a|) of its half side along each axis.
  const double reach = share / kChipLeast / std::sqrt(2.0);
  return reach >= 1 ? 45 : std::max(0.0, std::asin(reach) * 180 / kPi - 45);
}

FacePicker::FacePicker(const FaceData& data, double chipShare, double turnedChipShare)
    : chipShare_{chipShare, turnedChipShare} {
  for (int turned = 0; turned < 2; ++turned) {
    for (int split = 0; split < 3; ++split) {
      const auto& info = turned ? data.turnedInfo[split] : data.frontalInfo[split];
      for (int k = 0; k < static_cast<int>(info.size()); ++k) {
        (info[k].chip ? chips_ : plain_)[turned][split].push_back(k);
        all_[turned][split].push_back(k);
      }
    }
  }
}

int FacePicker::Positive(Pose pose, Split split, FaceRandom& random) const {
  const int turned = pose == Pose::kTurned;
  const std::vector<int>& chips = chips_[turned][split];
  const std::vector<int>& plain = plain_[turned][split];
  const double share = chipShare_[turned];
  if (share < 0 || chips.empty() || plain.empty()) return Any(all_[turned][split], random);
  return Any(random.Uniform() < share ? chips : plain, random);
}

const std::vector<int>& FacePicker::Drawn(Pose pose, Split split) const {
  const int turned = pose == Pose::kTurned;
  if (chipShare_[turned] < 0 || chips_[turned][split].empty()) return all_[turned][split];
  return chipShare_[turned] == 0 ? plain_[turned][split] : all_[turned][split];
}

int FacePicker::Plain(Pose pose, Split split, FaceRandom& random) const {
  return Any(plain_[pose == Pose::kTurned][split], random);
}

int FacePicker::Any(const std::vector<int>& crops, FaceRandom& random) {
  return crops.empty() ? -1 : crops[random.Below(static_cast<int>(crops.size()))];
}

// Something that is no face, to be scanned: a background (most), a face turned away from
// upright, or a flat, noisy, graded or grey-framed picture like those the scan meets.
cv::Mat Confuser(const FaceData& data, const FacePicker& picker, Pose pose, Split split,
                 FaceRandom& random, const TrainSettings& settings, int64_t turn) {
  const int kind = random.Below(20);
  const std::vector<cv::Mat>& backgrounds = data.backgrounds[split];
  const std::vector<cv::Mat>& faces = FacesOf(data, pose, split);
  const int pick = kind < 3 ? picker.Plain(pose, split, random) : -1;
  if (pick >= 0) {
    cv::Mat face = faces[pick].clone();
    Photometric(face, random, settings);
    return Transformed(face, 1 + random.Below(3) + 4 * random.Below(2));
  }
  if (kind < 5) {
    cv::Mat flat(24 + random.Below(80), 24 + random.Below(80), CV_8U);
    const double base = Uniform(random, 0, 255), gx = Uniform(random, -2, 2),
                 gy = Uniform(random, -2, 2), noise = Uniform(random, 0.3, 4);
    for (int y = 0; y < flat.rows; ++y) {
      for (int x = 0; x < flat.cols; ++x) {
        const double v = base + gx * x + gy * y + noise * Gaussian(random);
        flat.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(v);
      }
    }
    return flat;
  }
  // In turn, every picture in all eight turns and mirror images; or one at random.
  const int64_t count = static_cast<int64_t>(backgrounds.size());
  const int which =
      turn < 0 ? random.Below(static_cast<int>(count)) : static_cast<int>(turn % count);
  const int transform = turn < 0 ? random.Below(8) : static_cast<int>(turn / count % 8);
  cv::Mat picture = Transformed(backgrounds[which], transform);
  if (kind == 5) {  // Small levels are framed in grey.
    cv::Mat framed;
    cv::Mat part = picture(cv::Rect(0, 0, std::min(picture.cols, 40), std::min(picture.rows, 40)));
    cv::copyMakeBorder(part, framed, 10, 10, 10, 10, cv::BORDER_CONSTANT, 128);
    return framed;
  }
  return picture;
}

// `source` shrunk by a factor drawn evenly in log between 1 and the one that leaves a window's
// side; empty when the picture is smaller than a window.
cv::Mat AtRandomScale(const cv::Mat& source, FaceRandom& random) {
  const double most = std::min(source.cols, source.rows) / double(kWindow);
  if (most < 1) return {};
  const double s = std::exp(Uniform(random, 0, std::log(most)));
  cv::Mat level;
  cv::resize(source, level,
             {std::max(kWindow, int(source.cols / s)), std::max(kWindow, int(source.rows / s))}, 0,
             0, cv::INTER_LINEAR);
  return level;
}

// A face at a size the scan must not take for one, for a scanning cascade: a part of a face far
// too large for the window, or a whole head far too small with what surrounds it, shifted a
// little. The picture is scanned as it is, so that no window frames the face at its size.
cv::Mat FacePart(const FaceData& data, const FacePicker& picker, Pose pose, Split split,
                 FaceRandom& random, const TrainSettings& settings) {
  const int pick = picker.Plain(pose, split, random);
  if (pick < 0) return {};
  const cv::Mat& crop = FacesOf(data, pose, split)[pick];
  const bool large = random.Below(2) == 0;
  const double* range = large ? kPartLarger : kPartSmaller;
  const double faceSide = kWindow * Uniform(random, range[0], range[1]);
  // A large face fills its picture, which stays inside the crop; a small one sits in 1 to 2
  // windows' width.
  const int side =
      large ? static_cast<int>(faceSide * kPartPictureSide) : kWindow + random.Below(kWindow);
  const double cx = side / 2.0 + Uniform(random, -kPartShift, kPartShift) * faceSide;
  const double cy = side / 2.0 + Uniform(random, -kPartShift, kPartShift) * faceSide;
  cv::Mat picture = DrawFace(crop, side, cx, cy, faceSide, PoseAngle(pose, random, settings),
                             pose == Pose::kFrontal && random.Below(2));
  Photometric(picture, random, settings);
  return picture;
}

// Stage t's jitter: the scan's early stages also see faces a level apart and off the grid.
Placement PixelPlacement(Pose pose, int stage, bool chip, FaceRandom& random,
                         const TrainSettings& settings) {
  Placement p;
  const bool early = stage <= kLastEarlyStage;
  p.size = early ? Uniform(random, chip ? kChipLeast : 0.76, 1.10)
                 : Uniform(random, chip ? kChipLeast : 0.9, 1.1);
  p.dx = early ? Uniform(random, -1.5, 1.5) : Uniform(random, -1, 1);
  p.dy = Uniform(random, -1, 1);
  p.angle = PoseAngle(pose, random, settings);
  // A chip's window may lean only as far as its corners stay where an upright window at the
  // chip's least share would end, short of the blur.
  if (chip) p.angle = std::clamp(p.angle, -ChipLean(p.size), ChipLean(p.size));
  p.mirror = pose == Pose::kFrontal && random.Below(2);
  return p;
}

}  // namespace nimbrel::face::train
