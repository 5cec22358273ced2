/*
 * Builds pictures whose planes own their bytes while an ImageRecord points into them, and compares
 * matrices or whole pictures sample by sample. The random and copying factories first lay out an
 * unwritten picture, then fill the memory its record refers to. The picture comparison runs the
 * matrix comparison on one plane after another and stops at the first that fails.
 */
#include "support/planes.h"

namespace nimbrel::test {

void FillRandom(View8 bytes, uint32_t seed) {
  // The product is taken in 64 bits, and the 1 gives seed 0 a nonzero generator state.
  cv::RNG random(seed * 0x9E3779B97F4A7C15 + 1);
  for (int y = 0; y < bytes.height; ++y) {
    for (uint8_t& byte : bytes.row(y)) byte = static_cast<uint8_t>(random.next());
  }
}

TestImage::TestImage(uint32_t format, Size size, int padding)
    : record_{format, size.width, size.height, {}, {}} {
  const int planeCount = image::LayoutOf(format).planeCount;
  planes_.reserve(planeCount);
  for (int p = 0; p < planeCount; ++p) {
    // plane(p) is asked only for its size here, since the record's pointers are still null; they
    // are set just below from the new plane. Padding 4 gives 4, 8 and 12 spare bytes a row, so
    // code that uses one plane's pitch for another goes astray. Moving the picture keeps the
    // pointers valid because the vectors hand over their buffers.
    const View8 view = planes_.emplace_back(plane(p).size(), padding * (p + 1)).view();
    record_.plane[p] = view.data;
    record_.pitch[p] = static_cast<int32_t>(view.pitch);
  }
}

TestImage TestImage::Random(uint32_t format, Size size, uint32_t seed, int padding) {
  TestImage picture(format, size, padding);
  // The seed moves on before each fill, so the planes get different bytes: seed 1 fills the first
  // with 38 and the second with 1185.
  for (TestPlane<>& plane : picture.planes_) FillRandom(plane, seed = seed * 31 + 7);
  return picture;
}

TestImage TestImage::CopyOf(const ImageRecord& source, int padding) {
  TestImage picture(source.format, image::SizeOf(source), padding);
  image::CopyPlanes(source, picture);
  return picture;
}

bool TestImage::PaddingIntact() const {
  return std::ranges::all_of(planes_, &TestPlane<>::PaddingIntact);
}

// Padding counts as well, so this is stricter than PaddingIntact. Writing the value kUnwritten
// goes unnoticed.
bool TestImage::Untouched() const { return std::ranges::all_of(planes_, &TestPlane<>::Untouched); }

// On NEON, OpenCV's own conversion rounds 32-bit integers to float on the way.
static cv::Mat1d AsDoubles(const cv::Mat& samples) {
  if (samples.depth() != CV_32S) return samples;
  cv::Mat1d doubles(samples.size());
  std::copy(samples.begin<int32_t>(), samples.end<int32_t>(), doubles.begin());
  return doubles;
}

testing::AssertionResult Near(const cv::Mat& actual, const cv::Mat& expected, double tolerance) {
  // Depth isn't compared, so 8-bit samples can be checked against floating-point ones.
  if (actual.size() != expected.size() || actual.channels() != expected.channels()) {
    return testing::AssertionFailure()
           << "shapes differ: " << actual.size() << " x " << actual.channels() << " and "
           << expected.size() << " x " << expected.channels();
  }
  if (actual.empty()) return testing::AssertionSuccess();

  // Channels become neighbouring columns, so every channel is tested on its own. The message
  // divides by the channel count to get back to pixels: column 7 of a three-channel row is pixel
  // 2.
  const cv::Mat1d a = AsDoubles(actual.reshape(1));
  const cv::Mat1d e = AsDoubles(expected.reshape(1));
  const cv::Mat differences = cv::abs(a - e);
  const int wrong = static_cast<int>(a.total()) - cv::countNonZero(differences <= tolerance);
  if (wrong == 0) return testing::AssertionSuccess();

  cv::Point worst;
  cv::minMaxLoc(differences, nullptr, nullptr, nullptr, &worst);
  // minMaxLoc gives (-1, -1) when it finds no maximum, as when every difference is NaN; the first
  // sample is reported then.
  worst = {std::max(worst.x, 0), std::max(worst.y, 0)};
  return testing::AssertionFailure()
         << wrong << " of " << a.total() << " samples differ by more than " << tolerance << "; at ("
         << worst.x / actual.channels() << ", " << worst.y << ") " << a(worst) << " should be "
         << e(worst);
}

testing::AssertionResult Near(const ImageRecord& actual, const ImageRecord& expected,
                              double tolerance) {
  if (actual.format != expected.format) return testing::AssertionFailure() << "formats differ";
  for (int p = 0; p < image::LayoutOf(actual.format).planeCount; ++p) {
    auto result = Near(image::AsMat(image::PlaneOf(actual, p)),
                       image::AsMat(image::PlaneOf(expected, p)), tolerance);
    if (!result) return result << " in plane " << p;
  }
  return testing::AssertionSuccess();
}

}  // namespace nimbrel::test
