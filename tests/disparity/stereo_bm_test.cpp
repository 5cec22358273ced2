/*
 * Checks the block matcher against two references and some hand-worked values. OpenCV's own
 * matcher serves where window and search range stay inside the picture. A slow reference, built
 * from the helpers here, also covers the mirrored borders and the left-right grades: BruteForce
 * filters and pads both pictures, takes each pixel from DisparityAndCost and hands whole rows to
 * Grades. Pair supplies the pictures and Match runs the matcher into a Maps. Integer disparities
 * from compute() are in sixteenths of a pixel, so a change to the matcher's rounding or
 * tie-breaking must be repeated in these helpers.
 */
#include "disparity/matching/stereo_bm.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "disparity/matching/left_right_check.h"
#include "disparity/matching/speckles.h"
#include "runner/faults.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using test::Near;
using test::TestPlane;

// A textured pair with two depths, an occlusion between them, a flat patch and a little noise.
struct Pair {
  Pair(Size size, int nearDisparity, int farDisparity) : left(size), right(size, 5) {
    cv::Mat1b texture;
    cv::cvtColor(test::MakeTexture(size, 3), texture, cv::COLOR_BGR2GRAY);
    texture(cv::Rect(size.width / 2, 0, size.width / 4, size.height / 2)) = 90;
    texture.copyTo(left.mat());
    const auto noise = TestPlane<>::Random(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        // The depths alternate in blocks of 24 x 16 pixels of the right picture. A left pixel at
        // column X appears on the right at X - shift, which makes the shift its disparity.
        const int shift = (x / 24 + y / 16) % 3 == 0 ? nearDisparity : farDisparity;
        // The XOR reaches only the two lowest bits, so a grey value moves by at most 3.
        right.at(x, y) = left.view().nearest(x + shift, y) ^ (noise.at(x, y) & 3);
      }
    }
  }

  TestPlane<> left;
  TestPlane<> right;
};

struct Maps {
  explicit Maps(Size size) : disparity(size), confidence(size) {}

  TestPlane<int16_t> disparity;
  TestPlane<int32_t> confidence;
};

// Runs one search with a fresh matcher and also checks that neither map was written outside its
// picture area, so each caller gets the overrun check for free.
Maps Match(ParallelEngine* pool, const Pair& pair, const StereoBMParams& params) {
  Maps maps(pair.left.view().size());
  StereoBM(pool, params).compute(pair.left, pair.right, maps.disparity.view(), maps.confidence);
  EXPECT_TRUE(maps.disparity.PaddingIntact() && maps.confidence.PaddingIntact());
  return maps;
}

TEST(StereoBM, AgreesWithOpenCvAwayFromTheEdges) {
  const Pair pair({203, 47}, 13, 4);
  const std::vector<StereoBMParams> cases = {
      {.SADWindowSize = 15, .numDisparities = 32, .uniquenessRatio = 25},
      {.SADWindowSize = 5, .numDisparities = 80, .textureThreshold = 200},
      {.SADWindowSize = 21, .numDisparities = 144, .uniquenessRatio = 0},
      {.preFilterCap = 63, .SADWindowSize = 25, .numDisparities = 16},
      {.preFilterType = PREFILTER_NORMALIZED_RESPONSE,
       .preFilterSize = 7,
       .SADWindowSize = 9,
       .minDisparity = -5,
       .numDisparities = 48},
  };
  for (const StereoBMParams& params : cases) {
    SCOPED_TRACE(params.numDisparities);
    const auto oracle = cv::StereoBM::create(params.numDisparities, params.SADWindowSize);
    oracle->setPreFilterType(params.preFilterType);
    oracle->setPreFilterSize(params.preFilterSize);
    oracle->setPreFilterCap(params.preFilterCap);
    oracle->setMinDisparity(params.minDisparity);
    oracle->setTextureThreshold(params.textureThreshold);
    oracle->setUniquenessRatio(params.uniquenessRatio);
    cv::Mat expected;
    oracle->compute(pair.left.mat(), pair.right.mat(), expected);

    const int half = params.SADWindowSize / 2;
    // Keeps only pixels whose whole window stays inside both pictures at each disparity, since
    // borders are treated differently. In the last case, half is 4 and the lowest disparity -5:
    // column 193 is the last one kept, and its window reaches right column 193 + 5 + 4 = 202, the
    // last of 203.
    const cv::Rect interior(cv::Point(params.maxDisparity() + half, half),
                            cv::Point(203 - half + params.minDisparity, 47 - half));
    const Maps maps = Match(test::SharedPool(), pair, params);
    EXPECT_TRUE(Near(maps.disparity.mat()(interior), expected(interior)));
    // No case sets disp12MaxDiff, and without the left-right check the confidence map has to come
    // out as zeros.
    EXPECT_EQ(cv::countNonZero(maps.confidence.mat()), 0);
  }
}

// One pixel of mirrored pictures, with every window summed afresh.
std::array<int, 2> DisparityAndCost(ConstView8 left, ConstView8 right, Point at,
                                    const StereoBMParams& params) {
  const int half = params.SADWindowSize / 2;
  const int n = params.numDisparities;
  std::vector<int> sums(n);
  int texture = 0;
  for (int y = at.y - half; y <= at.y + half; ++y) {
    for (int x = at.x - half; x <= at.x + half; ++x) {
      const int own = left.nearest(x, y);
      // Filtered pictures are centred on the cap, so the distance from it measures the gradient,
      // and a flat window adds up to 0.
      texture += std::abs(own - params.preFilterCap);
      // Index 0 stands for the largest disparity, and each step to the right lowers it by one.
      // Near the left border the start is held at column 0, so several window columns are compared
      // with the same right columns.
      const int first = std::max(x - params.maxDisparity(), 0);
      for (int d = 0; d < n; ++d) sums[d] += std::abs(own - right.nearest(first + d, y));
    }
  }
  // The first minimum wins, so among equal costs the largest disparity is taken.
  const int winner = std::ranges::min_element(sums) - sums.begin();
  const int best = sums[winner];
  bool valid = texture >= params.textureThreshold;
  for (int d = 0; d < n; ++d) {
    // The winner's direct neighbours are exempt, because a true minimum is often shared with them.
    // With a best cost of 200 and a ratio of 15, another candidate at 230 or less makes the pixel
    // invalid, while 231 does not.
    if (std::abs(d - winner) > 1 && sums[d] <= best + best * params.uniquenessRatio / 100) {
      valid = false;
    }
  }
  int offset = 0;
  // A winner at either end of the range lacks a neighbour and stays at its whole disparity.
  if (winner > 0 && winner < n - 1) {
    const int p = sums[winner + 1], q = sums[winner - 1];
    // The offset is in 1/256 of a pixel and pulls towards the cheaper neighbour. With best 100, q
    // 140 and p 120 it is -20 * 256 / 80 = -64, a quarter pixel down. When both neighbours equal
    // the best cost, the lower bound of 1 prevents a division by zero.
    offset = (p - q) * 256 / std::max(p + q - 2 * best + std::abs(p - q), 1);
  }
  // Goes from 1/256 to 1/16 of a pixel, rounding up. A whole disparity of 10 with offset -64 gives
  // (2560 - 64 + 15) >> 4 = 156, which is 9.75 pixels.
  const int refined = ((params.maxDisparity() - winner) * 256 + offset + 15) >> 4;
  return {valid ? refined : params.invalidValue(), best};
}

// The horizontal Sobel response, capped and shifted by the cap. The first and last columns, and the
// last row of an odd number of rows, hold the cap alone.
Plane8 SobelPrefiltered(ConstView8 picture, int cap) {
  cv::Mat1b source(picture.height, picture.width);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) source(y, x) = picture.at(x, y);
  }
  cv::Mat1s response;
  cv::Sobel(source, response, CV_16S, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  Plane8 filtered(picture.size());
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const bool plain =
          x == 0 || x == picture.width - 1 || (picture.height % 2 == 1 && y == picture.height - 1);
      // With a cap of 31, a response of -50 becomes 0, 0 becomes 31 and 100 becomes 62.
      filtered.at(x, y) = plain ? cap : std::clamp<int>(response(y, x), -cap, cap) + cap;
    }
  }
  return filtered;
}

// The left-right check of one row, graded by how far the right view disagrees.
std::vector<int32_t> Grades(const std::vector<int32_t>& disparity, const std::vector<int32_t>& cost,
                            const StereoBMParams& params) {
  const int cols = static_cast<int>(disparity.size());
  const int invalid = params.invalidValue();
  const int allowance = params.disp12MaxDiff * 16;
  const int first = std::max(params.minDisparity + params.numDisparities, 0);
  const int end = cols + std::min(params.minDisparity, 0);
  // The best disparity that each column of the right picture is seen with.
  std::vector<int32_t> seen(cols, invalid);
  std::vector<int64_t> seenCost(cols, std::numeric_limits<int32_t>::max());
  for (int x = first; x < end; ++x) {
    // Rounds to the nearest whole pixel: a disparity of 23 moves one column and 24 moves two.
    const int xr = x - ((disparity[x] + 8) >> 4);
    // On equal cost the earlier column keeps its place, so the scan has to run from left to right.
    if (disparity[x] == invalid || xr < 0 || xr >= cols || seenCost[xr] <= cost[x]) continue;
    seenCost[xr] = cost[x];
    seen[xr] = disparity[x];
  }
  std::vector<int32_t> grades(cols, 0);
  for (int x = first; x < end; ++x) {
    const int d = disparity[x];
    if (d == invalid) {
      // An invalid pixel inside the checked range gets 1, while columns outside the range keep 0.
      grades[x] = 1;
      continue;
    }
    // -1 where the right view has nothing to say.
    const auto disagreement = [&](int xr) {
      return xr < 0 || xr >= cols || seen[xr] <= invalid ? -1 : std::abs(seen[xr] - d);
    };
    // These are the right columns on both sides of a fractional disparity: 24 looks at x - 1 and x
    // - 2. For a whole disparity both are the same column.
    const int ea = disagreement(x - (d >> 4));
    const int eb = disagreement(x - ((d + 15) >> 4));
    // Both columns must disagree. A -1 never exceeds the allowance, so a column without an opinion
    // lets the pixel pass.
    if (ea > allowance && eb > allowance) {
      // Averages the two errors and counts whole pixels beyond the allowance. Errors of 32 with an
      // allowance of 16 give an excess of 1 and a grade of 16384 / e = 6027.
      const int excess = std::min((((ea + eb + 1) >> 1) - allowance) >> 4, 31);
      grades[x] = std::max(1, static_cast<int>(std::lround(16384 * std::exp(-excess))));
    } else {
      grades[x] = 16384;
    }
  }
  return grades;
}

Maps BruteForce(const Pair& pair, const StereoBMParams& params) {
  const Size size = pair.left.view().size();
  const int half = params.SADWindowSize / 2;
  // The left border has room for the largest disparity plus half a window, so picture column x
  // sits at padding + x in the padded rows.
  const int padding = half + params.maxDisparity();
  const auto mirrored = [&](ConstView8 picture) {
    const Plane8 filtered = SobelPrefiltered(picture, params.preFilterCap);
    cv::Mat padded;
    cv::copyMakeBorder(image::AsMat(filtered), padded, half, half, padding, half,
                       cv::BORDER_REFLECT_101);
    return padded;
  };
  const cv::Mat left = mirrored(pair.left), right = mirrored(pair.right);

  Maps maps(size);
  for (int y = 0; y < size.height; ++y) {
    std::vector<int32_t> row(left.cols, params.invalidValue()), cost(left.cols);
    // Starts half a window before the picture and runs on into the right border, because matches
    // found there also compete for right columns in Grades. A negative minimum disparity leaves
    // that many columns at the end invalid.
    for (int x = params.maxDisparity(); x < left.cols + std::min(params.minDisparity, 0); ++x) {
      const auto found = DisparityAndCost(image::ViewOf<uint8_t>(left),
                                          image::ViewOf<uint8_t>(right), {x, y + half}, params);
      row[x] = found[0];
      cost[x] = found[1];
    }
    const std::vector<int32_t> grade = Grades(row, cost, params);
    for (int x = 0; x < size.width; ++x) {
      // With a minimum disparity of 2, the last two columns are cleared in the disparity map after
      // grading, so their confidence still reflects the match that was found.
      const bool kept = x < size.width - params.minDisparity;
      maps.disparity.at(x, y) = kept ? row[padding + x] : params.invalidValue();
      maps.confidence.at(x, y) = grade[padding + x];
    }
  }
  return maps;
}

TEST(StereoBM, SearchesAndGradesUpToTheEdgesOfTheMirroredPictures) {
  // With the pool, the rows are searched in stripes: shorter than the window in the first picture,
  // taller in the second.
  const Pair shallow({61, 19}, 11, 3), deep({37, 45}, 9, 2);
  for (const auto [pairIndex, minDisparity, cap] :
       {std::array{0, 0, 31}, {0, 2, 31}, {0, -6, 31}, {0, 0, 40}, {1, 0, 31}, {1, -3, 40}}) {
    SCOPED_TRACE(testing::Message() << pairIndex << " " << minDisparity << " " << cap);
    const Pair& pair = pairIndex == 0 ? shallow : deep;
    StereoBMParams params;
    params.preFilterCap = cap;
    params.SADWindowSize = 7;
    params.minDisparity = minDisparity;
    params.numDisparities = 32;
    params.disp12MaxDiff = 1;
    const Maps expected = BruteForce(pair, params);
    for (ParallelEngine* pool : test::WithoutAndWithPool()) {
      const Maps maps = Match(pool, pair, params);
      EXPECT_TRUE(Near(maps.disparity.mat(), expected.disparity.mat()));
      EXPECT_TRUE(Near(maps.confidence.mat(), expected.confidence.mat()));
    }
  }
}

TEST(StereoBM, FindsNegativeDisparitiesAsFloats) {
  const Pair pair({90, 24}, -20, -20);
  const auto matcher = StereoBM::create(nullptr, 16, 9);
  matcher->setMinDisparity(-30);
  TestPlane<float> disparity({90, 24});
  TestPlane<int32_t> confidence({90, 24});
  matcher->compute(pair.left, pair.right, disparity.view(), confidence);
  // The range of 16 from -30 covers -30 to -15, which includes the true -20.
  EXPECT_NEAR(disparity.at(20, 18), -20, 0.25);
  // Column 89 would need right columns 104 to 119 of a picture 90 wide. Its invalid value is one
  // below the minimum disparity.
  EXPECT_EQ(disparity.at(89, 18), -31);
}

TEST(StereoBM, RefusesWhatItCannotSearch) {
  const Size size = {40, 15};
  const Pair pair(size, 5, 2);
  struct Case {
    void (StereoBM::*set)(int);
    int value;
    Status status;
  };
  // Each case changes one setting of a matcher with 16 disparities and a window of 9. The two
  // kBadState cases have acceptable values that do not fit 40 columns: 48 disparities, or a range
  // that starts at 25 and ends at 40.
  for (const Case& c : {Case{&StereoBM::setNumDisparities, 32, Status::kOk},
                        {&StereoBM::setNumDisparities, 40, Status::kInvalidArgument},
                        {&StereoBM::setBlockSize, 8, Status::kInvalidArgument},
                        {&StereoBM::setBlockSize, 15, Status::kInvalidArgument},
                        {&StereoBM::setPreFilterType, 2, Status::kInvalidArgument},
                        {&StereoBM::setPreFilterSize, 3, Status::kInvalidArgument},
                        {&StereoBM::setPreFilterCap, 64, Status::kInvalidArgument},
                        {&StereoBM::setUniquenessRatio, -1, Status::kInvalidArgument},
                        {&StereoBM::setNumDisparities, 48, Status::kBadState},
                        {&StereoBM::setMinDisparity, 25, Status::kBadState}}) {
    SCOPED_TRACE(c.value);
    const auto matcher = StereoBM::create(nullptr, 16, 9);
    ((*matcher).*c.set)(c.value);
    Maps maps(size);
    EXPECT_EQ(matcher->computeRaw(pair.left, pair.right, maps.disparity, maps.confidence),
              c.status);
    // A refused argument leaves the output as it was, whereas success and kBadState both write to
    // it.
    EXPECT_EQ(maps.disparity.Untouched(), c.status == Status::kInvalidArgument);
    if (c.status != Status::kBadState) continue;
    // The raw map marks invalid pixels with -1, while compute() below turns them into sixteenths:
    // a minimum of 25 gives 24 * 16 = 384.
    EXPECT_EQ(cv::countNonZero(maps.disparity.mat() != -1), 0);
    EXPECT_EQ(cv::countNonZero(maps.confidence.mat()), 0);
    EXPECT_TRUE(maps.disparity.PaddingIntact() && maps.confidence.PaddingIntact());
    matcher->compute(pair.left, pair.right, maps.disparity.view(), maps.confidence);
    EXPECT_EQ(cv::countNonZero(maps.disparity.mat() != (matcher->getMinDisparity() - 1) * 16), 0);
  }

  // Built before the failure object, so that setting up the maps stays outside the injected
  // failure.
  Maps maps(size);
  const test::FailNth failure(test::Resource::kPlatformMemory, 5);
  EXPECT_EQ(StereoBM::create(test::SharedPool(), 16, 9)
                ->computeRaw(pair.left, pair.right, maps.disparity, maps.confidence),
            Status::kNoMemory);
  EXPECT_EQ(cv::countNonZero(maps.confidence.mat()), 0);
}

TEST(LeftRightCheck, GradesByTheExcessOverTheAllowance) {
  StereoBMParams params;
  params.numDisparities = 16;
  params.disp12MaxDiff = 1;
  // Pixel 20 lands on right column 20, as does the rival `pixels` further right.
  const auto gradeAgainst = [&](int pixels, int rivalCost) {
    std::vector<int32_t> disparity(40, -16), cost(40, 100), confidence(40, 0);
    disparity[20] = 0;
    disparity[20 + pixels] = 16 * pixels;
    cost[20 + pixels] = rivalCost;
    Buffer<RightViewMatch> scratch;
    validateDisparity(disparity, cost, confidence, params, scratch);
    // Checking starts at column 16, the number of disparities: column 15 is left at 0, and the
    // invalid column 16 is graded 1.
    EXPECT_EQ(confidence[15], 0);
    EXPECT_EQ(confidence[16], 1);
    return std::array{confidence[20], confidence[20 + pixels]};
  };
  // The cheaper rival takes right column 20, but an error of 16 does not exceed the allowance of
  // 16.
  EXPECT_THAT(gradeAgainst(1, 99), testing::ElementsAre(16384, 16384));
  EXPECT_THAT(gradeAgainst(2, 99), testing::ElementsAre(6027, 16384));
  // On equal cost pixel 20 was there first, so the rival is the one that is off, by 48, an excess
  // of 2.
  EXPECT_THAT(gradeAgainst(3, 100), testing::ElementsAre(16384, 2217));
  // An excess of 14 would round to 0, and the grade is held at 1 to stay distinct from an
  // unchecked pixel.
  EXPECT_THAT(gradeAgainst(15, 0), testing::ElementsAre(1, 16384));
}

TEST(Speckles, AgreeWithOpenCvWithinEachBand) {
  const Size size = {75, 43};
  const SpeckleRule rule = {.invalid = -16, .maxSize = 9, .maxDiff = 16};
  cv::Mat1s original(size.height, size.width);
  // The upper bound is exclusive, so values run from -1 to 4 and become -16 to 64, where -16 is
  // the invalid value and neighbouring levels still join under maxDiff.
  cv::RNG(7).fill(original, cv::RNG::UNIFORM, -1, 5);
  original *= 16;

  // With 3 rows of margin, four bands of 49 rows start at 0, 12, 24 and 36.
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    // Each inner cut is a band start less the margin, such as 12 - 3 = 9.
    const std::vector<int> cuts = pool ? std::vector{0, 9, 21, 33, 43} : std::vector{0, 43};
    cv::Mat1s expected = original.clone();
    for (size_t i = 1; i < cuts.size(); ++i) {
      // Filters each band on its own and in place. A blob of 12 pixels cut into 6 and 6 disappears
      // here, though it would survive in the undivided picture.
      cv::filterSpeckles(expected.rowRange(cuts[i - 1], cuts[i]), rule.invalid, rule.maxSize,
                         rule.maxDiff);
    }
    Maps maps(size);
    original.copyTo(maps.disparity.mat());
    Fill(maps.confidence.view(), 7);
    filterSpeckles(pool, maps.disparity, maps.confidence, rule, 3);
    EXPECT_TRUE(Near(maps.disparity.mat(), expected));
    // Confidence must be cleared exactly where a disparity was removed. Pixels that were invalid
    // from the start keep their 7.
    EXPECT_TRUE(Near(maps.confidence.mat() == 0, expected != original));
  }
}

}  // namespace
}  // namespace nimbrel::disparity
