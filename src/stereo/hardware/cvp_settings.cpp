/*
 * Builds the processor's settings from built-in defaults and the overrides in an INI file, key by
 * key, so that a missing or unusable entry costs only its own default. The image size is settled
 * first, because the count of disparities is derived from its width.
 */
#include "stereo/hardware/cvp_settings.h"

#include <algorithm>
#include <string_view>

#include "base/numeric.h"
#include "stereo/hardware/ini_reader.h"

namespace nimbrel::stereo {
namespace {

constexpr Size kDefaultImageSize = {640, 384};
constexpr uint32_t kMinImageSide = 16;
constexpr uint32_t kMaxImageSide = 4096;

constexpr uint32_t kFewestDisparities = 4;
constexpr uint32_t kMostDisparities = 255;  // Each must keep a level of its own in a byte.

// Values are unsigned, so a negative one counts as too large.
class PreviewSection {
 public:
  explicit PreviewSection(const char* path) { IniReader_Load(reader_, path); }

  uint32_t Value(std::string_view key, uint32_t fallback) const {
    return IniReader_Integer(reader_, "Preview", key).value_or(fallback);
  }

  int ImageSide(std::string_view key, int fallback) const {
    const uint32_t side = Value(key, fallback);
    // An unusable side is replaced by the default as a whole, not clamped or rounded to the
    // nearest tile.
    const bool usable = side >= kMinImageSide && side <= kMaxImageSide && side % kDfsTileSide == 0;
    return usable ? side : fallback;
  }

 private:
  IniReader reader_;
};

// The fewest disparities, 0 to count - 1 in a multiple of `step`, that reach `span` of the
// matcher's pixels when `axisLength` of them make `width` of the processor's.
uint64_t CountReaching(uint32_t span, int width, int axisLength, uint32_t step) {
  // A step of 0 from the file would have no multiples; the 0 returned here is raised to
  // kFewestDisparities by DisparityCountFor.
  if (step == 0) return 0;
  // A span of 40 on an axis of 320, at a width of 640, reaches 80. Disparity 0 counts too, so 81
  // are needed, which a step of 4 rounds up to 84. The product is taken in 64 bits so that a large
  // span cannot overflow it.
  const uint64_t reach = DivideRoundingUp<uint64_t>(uint64_t{span} * width, axisLength);
  return RoundUpTo<uint64_t>(reach + 1, step);
}

uint32_t DisparityCountFor(const PreviewSection& preview, uint64_t reaching) {
  const uint32_t limit = std::min(preview.Value("nMaxValidDisparity", 64), kMostDisparities);
  // The lower bound is applied last and so wins over a limit below 4. With the default limit of
  // 64, a reach of 84 gives 64, which need not be a multiple of the step.
  const uint32_t needed =
      std::max<uint32_t>(std::min<uint64_t>(reaching, limit), kFewestDisparities);
  const uint32_t wanted = preview.Value("nMaxDisparity", needed);
  // A count from the file is taken only within the limits: 100 against a limit of 64 is dropped
  // for `needed`, not cut to 64.
  return wanted >= kFewestDisparities && wanted <= limit ? wanted : needed;
}

}  // namespace

CvpSettings CvpSettings_Read(const char* path, DisparityRange range, int axisLength) {
  const PreviewSection preview(path);
  CvpSettings settings;
  settings.imageSize = {preview.ImageSide("imgWidth_CVP", kDefaultImageSize.width),
                        preview.ImageSide("imgHeight_CVP", kDefaultImageSize.height)};
  settings.occlusionMinThreshold = preview.Value("nOcclusionMinThreshold", 40);
  settings.occlusionThreshold = preview.Value("nOcclusionThreshold", 50);

  const uint64_t reaching =
      CountReaching(static_cast<uint32_t>(range.span()), settings.imageSize.width, axisLength,
                    preview.Value("stepDisp", 4));
  settings.dfs.maxDisparity = DisparityCountFor(preview, reaching);
  settings.dfs.disparityOffset = static_cast<int32_t>(preview.Value("nDisparityOffset", 0));
  settings.dfs.occlusionMaskEnable = preview.Value("bOcclusionMaskEnable", 1) != 0;
  settings.dfs.medianFilterEnable = preview.Value("bMedianFilterEnable", 1) != 0;
  settings.dfs.occlusionFillingEnable = preview.Value("bOcclusionFillingEnable", 0) != 0;
  return settings;
}

}  // namespace nimbrel::stereo
