/*
 * Writes a rectification as text and reads it back. Both directions use the same order: size, left
 * matrix, right matrix, range. Loading parses into locals, checks them, adapts them if the file's
 * size differs from the context's, and only then stores them. The context's working size must
 * therefore be set before a load.
 */
#include "stereo/matcher/homography_file.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "base/numeric.h"
#include "stereo/linalg/linear_algebra.h"

namespace nimbrel::stereo {
namespace {

// Closes the stream on every early return, but drops the result of fclose, which is why saving
// closes by hand.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

bool WriteMatrix(std::FILE* file, const geometry::Mat3d& m) {
  // Twelve decimals, not twelve significant digits: an entry of 1e-13 is written as zero.
  return std::fprintf(file, "%.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f %.12f\n", m[0], m[1],
                      m[2], m[3], m[4], m[5], m[6], m[7], m[8]) > 0;
}

bool ReadMatrix(std::FILE* file, geometry::Mat3d& m) {
  return std::fscanf(file, "%lf %lf %lf %lf %lf %lf %lf %lf %lf", &m[0], &m[1], &m[2], &m[3], &m[4],
                     &m[5], &m[6], &m[7], &m[8]) == 9;
}

// S * m * S^-1 with S = diag(s, s, 1).
geometry::Mat3d Conjugate(const geometry::Mat3d& m, double s) {
  const geometry::Mat3d scale = {{s, 0, 0, 0, s, 0, 0, 0, 1}};
  const geometry::Mat3d inverse = {{1 / s, 0, 0, 0, 1 / s, 0, 0, 0, 1}};
  return Matrix3_Multiply(Matrix3_Multiply(scale, m), inverse);
}

}  // namespace

bool StereoMatch_SaveHomography(const char* path, const StereoMatchContext& context) {
  std::FILE* opened = std::fopen(path, "w");
  if (opened == nullptr) return false;
  // Owns the stream until release() below, so that it is closed just once. There fclose stands
  // before the &&, so the file is closed even after a failed write.
  File file(opened);
  const Rectification& rect = context.rectification;
  bool written =
      std::fprintf(opened, "%d %d\n", context.workSize.width, context.workSize.height) > 0 &&
      WriteMatrix(opened, rect.homographies.left) && WriteMatrix(opened, rect.homographies.right) &&
      std::fprintf(opened, "%d %d\n", rect.range.min, rect.range.max) > 0;
  // A full disk shows only when the buffer is flushed.
  written = std::fclose(file.release()) == 0 && written;
  return written;
}

bool StereoMatch_LoadHomography(const char* path, StereoMatchContext& context) {
  std::FILE* opened = std::fopen(path, "r");
  if (opened == nullptr) {
    std::puts("failed to open the config file!");
    return false;
  }
  const File file(opened);
  Size fileSize;
  if (std::fscanf(opened, "%d %d", &fileSize.width, &fileSize.height) != 2) {
    std::puts("reading the size of the used rectified image failed!");
    return false;
  }
  HomographyPair homographies;
  if (!ReadMatrix(opened, homographies.left)) {
    std::puts("reading the homography transformation of the left image failed!");
    return false;
  }
  if (!ReadMatrix(opened, homographies.right)) {
    std::puts("reading the homography transformation of the right image failed!");
    return false;
  }
  // fscanf also accepts "nan" and "inf" as numbers, so nine successful reads do not prove a usable
  // matrix.
  if (!IsFinite(homographies.left) || !IsFinite(homographies.right)) return false;
  DisparityRange range;
  if (std::fscanf(opened, "%d %d", &range.min, &range.max) != 2) return false;
  if (range.max < range.min) std::swap(range.min, range.max);

  const Size size = context.workSize;
  if (fileSize != size) {
    // The height that the file's width calls for, rounded down. With a working size of 640 by 480,
    // a file of 1280 by 960 passes, as 480 * 1280 / 640 = 960. One of 320 by 240 passes too, but
    // its ratio below is 0, which refuses it.
    if (int64_t{size.height} * fileSize.width / size.width != fileSize.height) {
      std::puts("reading the homograph transformation of the right image failed!");
      return false;
    }
    const int ratio = fileSize.height / size.height;
    if (ratio == 0) return false;
    const double s = ratio;
    homographies = {Conjugate(homographies.left, s), Conjugate(homographies.right, s)};
    range = {Saturate<int>(s * range.min), Saturate<int>(s * range.max)};
  }

  // No check follows, so a refused file has changed nothing. The inverses are not in the file and
  // are derived from the homographies as finally stored.
  Rectification& rect = context.rectification;
  rect.homographies = homographies;
  rect.inverses = homographies.Inverse();
  rect.range = range;
  return true;
}

}  // namespace nimbrel::stereo
