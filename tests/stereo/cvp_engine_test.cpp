// The depth engine on the vision processor, from its settings to whole frames.
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "base/numeric.h"
#include "runner/faults.h"
#include "stereo/hardware/cvp_depth_engine.h"
#include "stereo/hardware/cvp_link.h"
#include "stereo/hardware/cvp_transfer.h"
#include "stereo/hardware/face_shaping.h"
#include "stereo/hardware/ini_reader.h"
#include "stereo/hardware/post_process.h"
#include "stereo/imaging/median.h"
#include "stereo/imaging/resample.h"
#include "stereo/refine/bilateral_solve.h"
#include "stereo/refine/domain_transform.h"
#include "stereo/refine/temporal_blend.h"
#include "support/scenes.h"
#include "support/scratch_folder.h"

namespace nimbrel::stereo {
namespace {

using image::AsMat;
using test::MeanOf;
using test::Near;
using test::ScratchFolder;
using test::TestPlane;

TEST(IniReader, ReadsTheFirstKeyOfTheFirstSection) {
  const ScratchFolder folder;
  const std::string tooLong(64, 'n');
  const std::string path = folder.Write(
      "a.ini",
      "  # comment\r\n\n[A] \r\n x \t= -12 = 5\nx=2\nword=no\nhuge=99999999999999999999\n" +
          tooLong + "=1\n[" + tooLong + "]\nstray=1\n[A]\nlate=1\n[ B]]\ny=3");
  IniReader reader;
  ASSERT_TRUE(IniReader_Load(reader, path.c_str()));
  EXPECT_EQ(reader.sections[0].keys[0].value, "-12 = 5");
  EXPECT_EQ(IniReader_Integer(reader, "A", "x"), -12);
  EXPECT_EQ(IniReader_Integer(reader, "A", "word"), 0);
  EXPECT_EQ(IniReader_Integer(reader, "A", "huge"), INT32_MAX);
  EXPECT_EQ(IniReader_Integer(reader, " B]", "y"), 3);
  for (const std::string& key : {tooLong, std::string("stray"), std::string("late")}) {
    EXPECT_EQ(IniReader_Integer(reader, "A", key), std::nullopt) << key;
  }
  EXPECT_EQ(IniReader_Integer(reader, tooLong, "stray"), std::nullopt);
}

TEST(IniReader, KeepsNothingOfAMalformedFile) {
  const ScratchFolder folder;
  const std::tuple<std::string, bool, const char*> cases[] = {
      {"", true, ""},
      {"# only this\n", false, ""},
      {"[A]\nx=1\n[B\n", false, "INI format erro ,less right bracket!!!!"},
      {"[A]\nx\n", false, "INI format erro no = !!!!"},
      {"[A]\nx=" + std::string(1030, '1'), false, "INI format erro no = !!!!"},
      {"x=1\n[A]\n", false, "INI format erro (pCurrentSection == NULL) !!!!"}};
  for (const auto& [text, loads, message] : cases) {
    IniReader reader{true, {{"old", {}}}};
    testing::internal::CaptureStdout();
    EXPECT_EQ(IniReader_Load(reader, folder.Write("a.ini", text).c_str()), loads) << text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), message);
    EXPECT_TRUE(reader.sections.empty());
  }

  IniReader reader;
  const std::string missing = folder.path() / "missing.ini";
  for (const char* path :
       {missing.c_str(), folder.path().c_str(), static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(IniReader_Load(reader, path));
  }
  reader.readOnly = false;
  EXPECT_TRUE(IniReader_Load(reader, missing.c_str()));
  EXPECT_TRUE(std::filesystem::exists(missing));
}

TEST(CvpSettings, FallBackWhereTheFileIsUnusable) {
  const ScratchFolder folder;
  const auto read = [&](const std::string& keys) {
    return CvpSettings_Read(folder.Write("a.ini", "[Preview]\n" + keys).c_str(), {-5, 20}, 384);
  };
  // The range reaches 25 x 640 / 384 = 41.7 of the processor's pixels, which 43 disparities, 0 to
  // 42, cover: 44 once rounded up to the step. A step too large to round by leaves the limit.
  const std::tuple<const char*, Size, uint32_t> cases[] = {
      {"", {640, 384}, 44},
      {"imgWidth_CVP=1280\nimgHeight_CVP=16", {1280, 16}, 64},
      {"imgWidth_CVP=642\nimgHeight_CVP=-4", {640, 384}, 44},
      {"imgWidth_CVP=4100\nimgHeight_CVP=12", {640, 384}, 44},
      {"stepDisp=16", {640, 384}, 48},
      {"stepDisp=0", {640, 384}, 4},
      {"stepDisp=-1", {640, 384}, 64},
      {"nMaxDisparity=64", {640, 384}, 64},
      {"nMaxDisparity=36", {640, 384}, 36},
      {"nMaxDisparity=100", {640, 384}, 44},
      {"nMaxDisparity=x", {640, 384}, 44},
      {"nMaxValidDisparity=2", {640, 384}, 4},
      {"nMaxValidDisparity=999\nimgWidth_CVP=4096", {4096, 384}, 255}};
  for (const auto& [keys, size, maxDisparity] : cases) {
    const CvpSettings settings = read(keys);
    EXPECT_EQ(settings.imageSize, size) << keys;
    EXPECT_EQ(settings.dfs.maxDisparity, maxDisparity) << keys;
  }

  const auto options = [](const CvpSettings& s) {
    return std::vector<int64_t>{s.occlusionMinThreshold,  s.occlusionThreshold,
                                s.dfs.disparityOffset,    s.dfs.occlusionMaskEnable,
                                s.dfs.medianFilterEnable, s.dfs.occlusionFillingEnable};
  };
  EXPECT_THAT(options(read("")), testing::ElementsAre(40, 50, 0, 1, 1, 0));
  EXPECT_THAT(options(read("nOcclusionMinThreshold=1\nnOcclusionThreshold=2\nnDisparityOffset=-3\n"
                           "bOcclusionMaskEnable=0\nbMedianFilterEnable=0\n"
                           "bOcclusionFillingEnable=256")),
              testing::ElementsAre(1, 2, -3, 0, 0, 1));
}

// The count set for the first range lets the processor's search reach that range's near end
// without squeezing the pair, as far as the longest search allows: from 0 to 37 of a 384-pixel
// axis at 640 of the processor's, and no further.
TEST(CvpSettings, TheFirstRangeIsSearchedWithoutASqueeze) {
  for (int degree = 0; degree < 4; ++degree) {
    for (int span = 1; span <= 38; ++span) {
      const DisparityRange range =
          NearerIsSmaller(degree) ? DisparityRange{-span, 0} : DisparityRange{0, span};
      const int count = static_cast<int>(CvpSettings_Read(nullptr, range, 384).dfs.maxDisparity);
      const Size pair = IsQuarterTurn(degree) ? Size{100, 384} : Size{384, 100};
      const PairPlacement placement =
          CvpDepthEngine_Place({degree, range, range.min, count}, pair, {640, 384});
      EXPECT_EQ(placement.filledWidth, span < 38 ? 640 : 636) << degree << ": " << span;
      EXPECT_EQ(placement.start, 0) << degree << ": " << span;
    }
  }
}

TEST(CvpImage, ConvertsCompactsAndDumpsItsPixels) {
  const auto pixels = TestPlane<>::Random({20, 3}, 1, 0);
  const OwnedCvpImage image = CvpImage_Alloc(nullptr, {20, 3});
  Copy(pixels, image.view());
  testing::internal::CaptureStdout();
  const OwnedCvpImage converted = CvpImage_Convert(image.record());
  EXPECT_THAT(testing::internal::GetCapturedStdout(), testing::HasSubstr("wStride is 32"));
  EXPECT_EQ(converted.info.format, kCvpFormatAlternate);

  const ScratchFolder folder;
  const uint8_t* const packed = CvpImage_Compact(converted.record()).data();
  CvpImage_Dump(packed, {20, 3}, 1, "left", 7, "gray", folder.path().c_str());
  CvpImage_Dump(packed, {20, 3}, 1, std::string(600, 'n').c_str(), 7, "gray",
                folder.path().c_str());
  EXPECT_EQ(folder.Read("left_7_20x3.gray"),
            std::string(pixels.view().data, pixels.view().data + 60));
}

// Rows {1, 2, 3} and {4, 5, 6}, moved by the range's far end where it lies on the other side of 0,
// and at degree code 0 by the minimum the engine was set up with.
TEST(CvpTransfer, MovesTheRightPictureForARangeOnTheOtherSide) {
  const struct {
    PairLayout layout;
    std::vector<uint8_t> right;
  } cases[] = {{{0, {-2, 5}, -1}, {2, 3, 3, 5, 6, 6}},
               {{0, {1, 5}, -1}, {1, 2, 3, 4, 5, 6}},
               {{0, {-3, 5}, -3}, {1, 2, 3, 4, 5, 6}},
               {{1, {-5, 1}, 0}, {1, 2, 3, 1, 2, 3}},
               {{1, {-5, 0}, 0}, {1, 2, 3, 4, 5, 6}},
               {{1, {-5, 2}, 0}, {1, 2, 3, 4, 5, 6}},
               {{2, {-5, 1}, 0}, {2, 1, 1, 5, 4, 4}},
               {{2, {-5, -1}, 0}, {3, 2, 1, 6, 5, 4}},
               {{3, {-1, 5}, 0}, {4, 5, 6, 4, 5, 6}},
               {{3, {1, 5}, 0}, {1, 2, 3, 4, 5, 6}},
               // Squeezed as far as it goes, the search keeps the near end: it starts at 2 and 1.
               {{0, {1, 3}, 0, 2}, {1, 2, 1, 4, 5, 4}},
               {{3, {1, 3}, 0, 2}, {1, 2, 3, 1, 2, 3}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> right = {1, 2, 3, 4, 5, 6};
    TestPlane<> left({3, 2});
    TestPlane<> input({4, 4});
    Plane8 turned;
    const PairPlacement placement = CvpDepthEngine_PrepareInputs(
        {left, View8::Packed(right.data(), {3, 2})}, {input, input}, c.layout, turned);
    EXPECT_EQ(right, c.right) << "case " << &c - cases;
    // The columns that the pair does not fill repeat the last that it does.
    const View8 inputs = input;
    for (int y = 0; y < 4; ++y) {
      for (int x = placement.filledWidth; x < 4; ++x) {
        EXPECT_EQ(inputs.at(x, y), inputs.at(placement.filledWidth - 1, y))
            << "case " << &c - cases;
      }
    }
  }
}

// A pair 256 matching pixels long along the disparity's axis goes to 640 of the processor's, and
// its 64 disparities, 0 to 63, reach 63 x 256 / 640 = 25.2 matching pixels from the processor's 0.
TEST(CvpTransfer, PlacesTheSearchSoThatItsCountCoversTheRange) {
  const struct {
    PairLayout layout;
    PairPlacement placement;
  } cases[] = {
      // Covered from the search's usual start: searched from there at full length.
      {{0, {12, 20}, 12, 64}, {0, 640}},
      {{0, {0, 25}, 0, 64}, {0, 640}},
      {{0, {-9, 16}, -9, 64}, {-9, 640}},
      {{1, {-25, 0}, 0, 64}, {0, 640}},
      {{3, {-3, 22}, 0, 64}, {-3, 640}},
      // One pixel further than the processor's 63: squeezed.
      {{0, {0, 26}, 0, 64}, {0, 620}},
      {{2, {-26, 0}, 0, 64}, {0, 620}},
      // Deeper: 61 disparities from 0 take 63 x 256 / 61 = 264 columns.
      {{0, {12, 61}, 12, 64}, {0, 264}},
      {{1, {-61, -12}, 0, 64}, {0, 264}},
      {{2, {-61, -12}, 0, 64}, {0, 264}},
      {{3, {12, 61}, 0, 64}, {0, 264}},
      {{3, {-10, 40}, 0, 64}, {-10, 322}},
      // 8 disparities cannot cover 61 at half the pair's length: the near 15 are searched.
      {{0, {0, 60}, 0, 8}, {46, 128}},
      {{1, {-60, 0}, 0, 8}, {46, 128}},
      {{2, {-60, 0}, 0, 8}, {46, 128}},
      {{3, {0, 60}, 0, 8}, {46, 128}},
      // No bound.
      {{0, {12, 61}, 12, 0}, {0, 640}},
  };
  for (const auto& c : cases) {
    const int degree = c.layout.degree;
    const Size pair = IsQuarterTurn(degree) ? Size{100, 256} : Size{256, 100};
    const PairPlacement placement = CvpDepthEngine_Place(c.layout, pair, {640, 384});
    EXPECT_EQ(placement.start, c.placement.start) << "case " << &c - cases;
    EXPECT_EQ(placement.filledWidth, c.placement.filledWidth) << "case " << &c - cases;
  }
}

TEST(FaceShaping, TakesItsOrientationFromTheFirstFace) {
  using enum OrientationClass;
  const std::pair<int, OrientationClass> cases[] = {
      {-1, kAllBorders}, {45, kBodyBelow},  {46, kBodyLeft},   {135, kBodyLeft},
      {136, kBodyAbove}, {225, kBodyAbove}, {315, kBodyRight}, {316, kBodyBelow},
      {360, kBodyBelow}, {361, kAllBorders}};
  for (const auto& [angle, orientation] : cases) {
    FaceList faces;
    faces.Add({angle, {INT32_MIN, 300, 500, INT32_MAX}});
    for (int i = 0; i < 15; ++i) faces.Add({90, {}});
    const GridFaces placed = FaceShaping_Place(faces, {1000, 600}, {100, 30});
    EXPECT_EQ(placed.orientation, orientation) << angle;
    ASSERT_EQ(placed.faces.size(), orientation == kAllBorders ? 0 : 12);
    if (!placed.faces.empty()) {
      EXPECT_EQ(placed.faces[0].box, (Rect{0, 15, 50, 30}));
    }
  }
}

TEST(FaceShaping, FlattensThePersonAndRestoresTheHairHoweverTheyLean) {
  for (const int angle : {0, 90, 180, 270}) {
    SCOPED_TRACE(angle);
    // Upright: a face in the middle and, below it, a body whose disparities run from 60 to 79.
    cv::Mat1b upright(100, 100, 200);
    upright(cv::Rect(40, 40, 20, 20)) = 50;
    for (int y = 64; y < 84; ++y) upright(cv::Rect(30, y, 40, 1)) = y - 4;
    cv::Mat1b uprightMask(100, 100, 255);
    uprightMask.colRange(0, 50) = 0;
    const cv::Mat1b mask = test::Turned(uprightMask, angle);
    const cv::Mat1b shaped = test::Turned(upright, angle);
    const cv::Mat1f confidence = cv::Mat1f::ones(100, 100);
    const auto back = [&](const cv::Mat& map) { return test::Turned(map, (360 - angle) % 360); };

    FaceList list;
    list.Add({angle, {40, 40, 60, 60}});
    const GridFaces faces = FaceShaping_Place(list, {100, 100}, {100, 100});
    Plane8 band({100, 100});
    // Body levels up to 62 lie within the agreement of the face's 50.
    FaceShaping_Shape(faces, 12, image::ViewOf<uint8_t>(mask), image::ViewOf<uint8_t>(shaped),
                      image::ViewOf<float>(confidence), band);
    const cv::Mat1b levels = back(shaped);
    const cv::Mat1f trust = back(confidence);
    EXPECT_EQ(levels(75, 35), 50) << "the body";
    EXPECT_EQ(levels(83, 35), 79) << "its farthest eighth";
    EXPECT_EQ(levels(37, 52), 50) << "the crown";
    EXPECT_EQ(levels(32, 50), 200);
    EXPECT_EQ(trust(75, 35), 0.2f);
    EXPECT_EQ(levels(65, 35), 50);
    EXPECT_EQ(trust(65, 35), 1) << "measured at the face's depth already";
    EXPECT_EQ(trust(37, 52), 0.199f);
    EXPECT_EQ(trust(37, 48), 1) << "without a match";

    const cv::Mat1b solved = cv::Mat1b::zeros(100, 100);
    FaceShaping_Restore(faces, image::ViewOf<uint8_t>(mask), image::ViewOf<uint8_t>(shaped),
                        image::ViewOf<uint8_t>(solved));
    const cv::Rect restored = cv::boundingRect(back(solved));
    EXPECT_NEAR(restored.x, 31, 1);
    EXPECT_EQ(restored.br().x, 50);
    EXPECT_EQ(restored.y, 26);
    EXPECT_EQ(restored.br().y, 38);
  }
}

// Face shaping written out plainly and slowly, for boxes already on the grid that all lean by
// `angle` degrees, 0 to 360. A pixel that the band or a disc moves by at most `agreement` levels
// keeps its confidence, if that is above the one they give.
float SinOf(float degrees) { return std::sin(degrees * 3.1415925f / 180); }
float CosOf(float degrees) { return std::cos(degrees * 3.1415925f / 180); }

// Set where any (for `all` false) or every pixel of the 3 x 3 window inside the mask is set.
Plane8 MorphPlainly(const Plane8& mask, bool all) {
  const Size size = mask.size();
  Plane8 out(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      bool any = false, every = true;
      for (int wy = std::max(y - 1, 0); wy <= std::min(y + 1, size.height - 1); ++wy) {
        for (int wx = std::max(x - 1, 0); wx <= std::min(x + 1, size.width - 1); ++wx) {
          any |= mask.at(wx, wy) == 255;
          every &= mask.at(wx, wy) == 255;
        }
      }
      out.at(x, y) = (all ? every : any) ? 255 : 0;
    }
  }
  return out;
}

void ShapePlainly(const std::vector<Rect>& boxes, int angle, int agreement, const Plane8& mask,
                  Plane8& disparity, Plane<float>& confidence) {
  const int gw = disparity.width(), gh = disparity.height();
  const float c = CosOf(static_cast<float>(90 - angle));
  const float s = -SinOf(static_cast<float>(90 - angle));
  int faceMean = 125, disc = 255;
  float lowOff = 0, highOff = 0;
  for (size_t i = 0; i < std::min<size_t>(boxes.size(), 12); ++i) {
    const int L = boxes[i].left, T = boxes[i].top, R = boxes[i].right, B = boxes[i].bottom;
    const int cx = (L + R) >> 1, cy = (T + B) >> 1;
    const int fw = std::abs(R - L), fh = std::abs(B - T);
    int64_t sum = 0, count = 0;
    for (int y = T + fh / 8; y < B - fh / 8; ++y) {
      for (int x = L + fw / 8; x < R - fw / 8; ++x) {
        if (x < 0 || y < 0 || x >= gw || y >= gh) continue;
        sum += disparity.at(x, y);
        ++count;
      }
    }
    if (count > 0) faceMean = disc = static_cast<int>(sum / count);

    const int k1 = static_cast<int>(c * static_cast<float>(fw) * -1.2f);
    const int k2 = static_cast<int>(s * static_cast<float>(fh) * -1.2f);
    const float a = static_cast<float>(angle);
    const float cosA = CosOf(-a), sinA = -SinOf(-a), cosB = CosOf(-180 - a),
                sinB = -SinOf(-180 - a);
    const bool turned = angle >= 135 && angle <= 315;
    int x0 = static_cast<int>((turned ? cosA : cosB) * static_cast<float>(fw) * 0.5f) + k1 + L;
    int x1 = static_cast<int>((turned ? cosB : cosA) * static_cast<float>(fw) * 0.5f) + k1 + R;
    int y0 = static_cast<int>(static_cast<float>(fh) * (turned ? sinA : sinB) * 0.5f) + k2 + T;
    int y1 = static_cast<int>(static_cast<float>(fh) * (turned ? sinB : sinA) * 0.5f) + k2 + B;
    x1 = std::min(x1, gw - 1);
    y1 = std::min(y1, gh - 1);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    std::array<int, 256> histogram{};
    sum = count = 0;
    if (y1 != y0 && y0 <= y1) {
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          if (x >= gw || y >= gh) continue;
          ++histogram[disparity.at(x, y)];
          sum += disparity.at(x, y);
          ++count;
        }
      }
    }
    const int m2 = count > 0 ? static_cast<int>(sum / count) : disc;
    const int q = std::abs(x1 - x0) * std::abs(y1 - y0) / 8;
    int lowP = 255, highP = 0;
    for (int v = 1, below = 0; v <= 255; ++v) {
      if ((below += histogram[v - 1]) > q) {
        lowP = v;
        break;
      }
    }
    for (int v = 254, above = 0; v >= 0; --v) {
      if ((above += histogram[v + 1]) > q) {
        highP = v;
        break;
      }
    }
    const int hiV = lowP <= highP ? highP : m2, loV = lowP <= highP ? lowP : m2;
    const int d1 = static_cast<int8_t>(hiV - disc), d2 = static_cast<int8_t>(loV - disc);
    if (d1 > 0 && d2 > 0) {
      highOff = static_cast<float>(std::max(d1, d2));
    } else if (d1 < 0 && d2 < 0) {
      lowOff = static_cast<float>(std::min(d1, d2));
    } else {
      highOff = static_cast<float>(std::max(d1, d2));
      lowOff = static_cast<float>(std::min(d1, d2));
    }

    Plane8 band(disparity.size());
    for (int y = 0; y < gh; ++y) {
      for (int x = 0; x < gw; ++x) {
        const auto d = static_cast<float>(disparity.at(x, y));
        const auto mean = static_cast<float>(faceMean);
        band.at(x, y) = mean + lowOff <= d && d <= mean + highOff ? 255 : 0;
      }
    }
    band = MorphPlainly(MorphPlainly(band, false), true);
    for (int y = 0; y < gh; ++y) {
      for (int x = 0; x < gw; ++x) {
        if (band.at(x, y) != 255) continue;
        const bool agrees = std::abs(disparity.at(x, y) - faceMean) <= agreement;
        if (!agrees || confidence.at(x, y) < 0.2f) confidence.at(x, y) = 0.2f;
        disparity.at(x, y) = static_cast<uint8_t>(faceMean);
      }
    }

    const int r = (fh / 2 <= fw / 2 ? fh : fw) / 2;
    const Point crown = {
        static_cast<int>(static_cast<float>(cx) + c * static_cast<float>(fw) * 0.25f),
        static_cast<int>(static_cast<float>(cy) + s * static_cast<float>(fw) * 0.25f)};
    for (const Point centre : {Point{cx, cy}, crown}) {
      for (int y = centre.y - r; y < centre.y + r; ++y) {
        for (int x = centre.x - r; x < centre.x + r; ++x) {
          if (x < 0 || y < 0 || x >= gw || y >= gh) continue;
          if (std::sqrt(Square<double>(y - centre.y) + Square<double>(x - centre.x)) > r) continue;
          const bool agrees = std::abs(disparity.at(x, y) - disc) <= agreement;
          if (mask.at(x, y) != 0 && (!agrees || confidence.at(x, y) < 0.199f)) {
            confidence.at(x, y) = 0.199f;
          }
          disparity.at(x, y) = static_cast<uint8_t>(disc);
        }
      }
    }
  }
}

void RestorePlainly(const std::vector<Rect>& boxes, int angle, const Plane8& mask,
                    const Plane8& shaped, Plane8& disparity) {
  const float c = CosOf(static_cast<float>(90 - angle)), sn = SinOf(static_cast<float>(90 - angle));
  const float a = static_cast<float>(angle);
  for (size_t i = 0; i < std::min<size_t>(boxes.size(), 12); ++i) {
    int L = boxes[i].left, T = boxes[i].top, R = boxes[i].right, B = boxes[i].bottom;
    const bool upright = angle <= 45 || angle >= 315, inverted = angle >= 135 && angle <= 225;
    const int half = (upright || inverted ? std::abs(B - T) : std::abs(R - L)) >> 1;
    const int k = static_cast<int>(static_cast<float>(half) * 0.8f);
    if (upright) {
      B -= k;
    } else if (inverted) {
      T += k;
    } else if (angle <= 134) {
      L += k;
    } else {
      R -= k;
    }
    const auto h = static_cast<float>(half);
    const float sc = std::clamp(1.4f - 0.05f * h, 0.25f, 1.1f);
    const float sc2 = std::clamp(1.8526f - 0.0421f * h, 0.0f, 1.6f);
    const float rowOff = sn * h * sc2, colOff = c * h * sc2;
    const float e1 = std::abs(h * SinOf(-a) * sc), e2 = std::abs(h * SinOf(180 - a) * sc);
    const float f1 = std::abs(h * CosOf(-a) * sc), f2 = std::abs(h * CosOf(180 - a) * sc);
    for (int y = static_cast<int>(-rowOff - e1) + T; y < static_cast<int>(e2 - rowOff) + B; ++y) {
      for (int x = static_cast<int>(colOff - f1) + L; x < static_cast<int>(colOff + f2) + R; ++x) {
        if (x < 0 || y < 0 || x >= mask.width() || y >= mask.height()) continue;
        if (mask.at(x, y) != 255) disparity.at(x, y) = shaped.at(x, y);
      }
    }
  }
}

TEST(FaceShaping, ShapesAndRestoresAsItsPlainTwinDoes) {
  // A face at level 40 over a body whose levels run from 50 to 90, on a background of all levels,
  // with gaps in the mask over the face and beside it.
  const Size grid = {60, 48};
  Plane8 base(grid);
  for (int y = 0; y < grid.height; ++y) {
    for (int x = 0; x < grid.width; ++x)
      base.at(x, y) = static_cast<uint8_t>((37 * x + 91 * y) % 256);
  }
  Plane8 mask = Plane8::Filled(grid, 255);
  Fill(mask.view().Crop({24, 10, 30, 16}), 0);
  Fill(mask.view().Crop({8, 4, 20, 12}), 0);
  const struct {
    int angle;
    std::vector<Rect> boxes;
  } kCases[] = {{0, {{22, 8, 38, 26}, {44, 30, 52, 38}}},
                {100, {{22, 8, 38, 26}}},
                {200, {{20, 20, 36, 38}}},
                {300, {{24, 14, 40, 30}}},
                {10, std::vector<Rect>(12, {30, 20, 40, 28})},
                // The first face lies off the grid: its mean and disc value are the starting ones.
                {0, {{70, 10, 90, 30}, {22, 8, 38, 26}}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.angle);
    Plane8 disparity = Plane8::CopyOf(base);
    for (const Rect& box : c.boxes) {
      Fill(disparity.view().Crop(box.ClippedTo(grid)), 40);
      const Rect body = {box.left - 4, box.bottom + 2, box.right + 4, box.bottom + 14};
      for (int y = body.top; y < std::min(body.bottom, grid.height); ++y) {
        Fill(disparity.view().Crop(Rect{body.left, y, body.right, y + 1}.ClippedTo(grid)),
             static_cast<uint8_t>(50 + 3 * (y - body.top)));
      }
    }
    FaceList list;
    for (const Rect& box : c.boxes) list.Add({c.angle, box});
    list.Add({c.angle, {0, 0, 10, 10}});  // After 12 faces, a 13th is left out.
    // Placing the faces clips them to the frame, which is here the grid.
    const GridFaces faces = FaceShaping_Place(list, grid, grid);
    std::vector<Rect> boxes;
    for (const Face& face : list) boxes.push_back(face.box.ClippedTo(grid));
    if (boxes.size() > 12) boxes.resize(12);

    // The matcher trusts what it matched, and hardly what it filled.
    Plane<float> trust(grid);
    std::ranges::transform(mask.pixels(), trust.pixels().begin(),
                           [](uint8_t valid) { return valid != 0 ? 0.999f : 0.001f; });
    constexpr int kAgreement = 5;
    Plane8 expected = Plane8::CopyOf(disparity);
    Plane<float> expectedTrust = Plane<float>::CopyOf(trust);
    ShapePlainly(boxes, c.angle, kAgreement, mask, expected, expectedTrust);

    Plane8 band(grid);
    FaceShaping_Shape(faces, kAgreement, mask, disparity, trust, band);
    EXPECT_TRUE(Near(AsMat(disparity), AsMat(expected)));
    EXPECT_TRUE(Near(AsMat(trust), AsMat(expectedTrust)));

    Plane8 restored = Plane8::Filled(grid, 0);
    Plane8 expectedRestored = Plane8::Filled(grid, 0);
    RestorePlainly(boxes, c.angle, mask, expected, expectedRestored);
    FaceShaping_Restore(faces, mask, disparity, restored);
    EXPECT_TRUE(Near(AsMat(restored), AsMat(expectedRestored)));
  }
}

TEST(FaceShaping, LetsTheBandReachNoBodyThatLiesAHalfRangeBehindTheFace) {
  // An upright face at level 20 on a background at 80; the box below the face, where the body is
  // looked for, lies `gap` levels behind the face. The differences are signed bytes, so from 128
  // on the box counts as in front of the face and the band keeps to the face's side.
  constexpr int kFace = 20, kBackground = 80;
  for (const auto& [gap, flattened] :
       {std::pair{100, true}, {127, true}, {128, false}, {200, false}}) {
    Plane8 disparity = Plane8::Filled({60, 60}, kBackground);
    Fill(disparity.view().Crop({20, 10, 40, 30}), kFace);
    Fill(disparity.view().Crop({10, 34, 50, 60}), kFace + gap);
    Plane<float> confidence = Plane<float>::Filled({60, 60}, 1);
    Plane8 band({60, 60});
    FaceList list;
    list.Add({0, {20, 10, 40, 30}});
    FaceShaping_Shape(FaceShaping_Place(list, {60, 60}, {60, 60}), 5, Plane8::Filled({60, 60}, 255),
                      disparity, confidence, band);
    EXPECT_EQ(disparity.at(5, 5), flattened ? kFace : kBackground) << gap;
    EXPECT_EQ(disparity.at(30, 50), flattened ? kFace : kFace + gap) << gap;
    EXPECT_EQ(confidence.at(5, 5), flattened ? 0.2f : 1) << gap;
    EXPECT_EQ(disparity.at(30, 20), kFace) << gap;
  }
}

constexpr Size kSceneSize = {256, 96};

// The layered scene as the matcher hands it over at a degree code. The right picture is moved so
// that the range reaches across 0.
void LoadScene(DepthJob& job, int degree = 0) {
  constexpr int kMove = 5;
  static const test::StereoScene scene = test::MakeLayeredScene(kSceneSize);
  cv::Mat moved;
  cv::copyMakeBorder(scene.right.colRange(0, kSceneSize.width - kMove).clone(), moved, 0, 0, kMove,
                     0, cv::BORDER_REPLICATE);
  const auto grayOf = [](const cv::Mat& picture) {
    cv::Mat gray;
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    return Plane8::CopyOf(image::ViewOf<uint8_t>(gray * 2 - 128));
  };
  const int turn = (4 - degree) % 4 * 90;
  const cv::Mat left = test::Turned(scene.left, turn);
  job.leftGray = grayOf(left);
  job.rightGray = grayOf(test::Turned(moved, turn));
  job.leftRect = Plane<Triple8>::CopyOf(image::ViewOf<Triple8>(left));
  job.taskDisparity = Plane8::Filled(job.size(), 0);
  job.degree = degree;
  job.range = {-8, 8};
  job.blendWeight = 0.5f;
}

testing::AssertionResult ShowsTheLayers(const DepthJob& job) {
  const cv::Mat upright = test::Turned(AsMat(job.taskDisparity), job.degree * 90);
  const auto mean = [&](Rect area) { return MeanOf(image::ViewOf<uint8_t>(upright), area); };
  const double subject = mean(test::SubjectArea(kSceneSize));
  const double panel = mean(test::PanelArea(kSceneSize));
  const double background = mean(test::BackgroundArea(kSceneSize));
  // The layers lie 4 pixels apart. The 17 disparities of -8 to 8 are searched with 20, and so a
  // pixel is 255 / 20 = 12 levels.
  return testing::AssertionResult(std::abs(panel - subject - 48) < 8 &&
                                  std::abs(background - panel - 48) < 8)
         << subject << ", " << panel << ", " << background;
}

// Has the processor work at the size of the scene, which keeps the tests quick.
class CvpEngine : public testing::Test {
 protected:
  CvpEngine() { LoadScene(job_); }

  Status Attempt() {
    return CatchAll([&] { return task_.Run(job_) ? Status::kOk : Status::kFailed; });
  }
  bool Run() { return Attempt() == Status::kOk; }
  bool NothingPublished() const { return cv::countNonZero(AsMat(job_.taskDisparity)) == 0; }

  ScratchFolder folder_;
  std::string path_ = folder_.Write("config.txt", "[Preview]\nimgWidth_CVP=256\nimgHeight_CVP=96");
  CvpDepthTask task_{path_.c_str()};
  DepthJob job_;
};

TEST_F(CvpEngine, FindsTheLayersAtEveryDegree) {
  for (const int degree : {0, 1, 2, 3}) {
    LoadScene(job_, degree);
    job_.rejected = true;
    task_.Release();
    ASSERT_TRUE(Run());
    EXPECT_TRUE(ShowsTheLayers(job_)) << degree;
    EXPECT_FALSE(job_.rejected);
  }
}

// The scene's layers lie at -4, 0 and 4, or 4, 0 and -4 at degree codes 1 and 2, where nearer is
// smaller. Given 8 disparities for a range of 17, the search keeps the subject and the panel, and
// what lies farther reads as no nearer than the panel.
TEST_F(CvpEngine, KeepsTheNearEndOfARangeTooDeepForItsSearch) {
  folder_.Write("config.txt",
                "[Preview]\nimgWidth_CVP=256\nimgHeight_CVP=96\nnMaxValidDisparity=8");
  for (const int degree : {0, 1, 2, 3}) {
    LoadScene(job_, degree);
    task_.Release();
    ASSERT_TRUE(Run());
    const cv::Mat upright = test::Turned(AsMat(job_.taskDisparity), degree * 90);
    const auto mean = [&](Rect area) { return MeanOf(image::ViewOf<uint8_t>(upright), area); };
    const double subject = mean(test::SubjectArea(kSceneSize));
    const double panel = mean(test::PanelArea(kSceneSize));
    const double background = mean(test::BackgroundArea(kSceneSize));
    // The clean-up narrows the 4 pixels between the layers, each 31 levels, to some 35 levels.
    EXPECT_GT(panel - subject, 20) << degree << ": " << subject << ", " << panel;
    EXPECT_GT(background, panel) << degree << ": " << panel << ", " << background;
  }
}

// The engine is set up for the first range it sees, -4 to 4, which asks for 8 disparities. When a
// new estimate makes the range -8 to 8, the search is placed by that range, and the subject, at 4
// (-4 where nearer is smaller), stands out before the rest. Placed by the first range, the search
// would have ended at 3.
TEST_F(CvpEngine, KeepsTheNearEndOfALaterRangeDeeperThanTheFirst) {
  for (const int degree : {0, 1, 2, 3}) {
    LoadScene(job_, degree);
    job_.range = {-4, 4};
    task_.Release();
    ASSERT_TRUE(Run());
    for (int frame = 0; frame < 3; ++frame) {
      LoadScene(job_, degree);
      ASSERT_TRUE(Run());
    }
    const cv::Mat upright = test::Turned(AsMat(job_.taskDisparity), degree * 90);
    const auto mean = [&](Rect area) { return MeanOf(image::ViewOf<uint8_t>(upright), area); };
    const double subject = mean(test::SubjectArea(kSceneSize));
    const double panel = mean(test::PanelArea(kSceneSize));
    const double background = mean(test::BackgroundArea(kSceneSize));
    EXPECT_GT(std::min(panel, background) - subject, 20)
        << degree << ": " << subject << ", " << panel << ", " << background;
  }
}

// Where the search covers the range, the right picture reaches the processor moved by the range's
// far end. The oracle moves it so by hand, as every row keeps what nothing replaces, and hands over
// a range that needs no move. Both ask for 18 disparities and get 20, so a search placed to end at
// the near end would start two pixels off.
TEST_F(CvpEngine, MovesThePairOfARangeThatFitsByItsFarEnd) {
  for (const int degree : {0, 1, 2, 3}) {
    const bool reversed = degree == 1 || degree == 2;
    LoadScene(job_, degree);
    job_.range = reversed ? DisparityRange{-9, 8} : DisparityRange{-8, 9};
    task_.Release();
    ASSERT_TRUE(Run());
    const Plane8 placedByTheTask = Plane8::CopyOf(job_.taskDisparity.view());

    LoadScene(job_, degree);
    cv::Mat right = AsMat(job_.rightGray);
    const cv::Mat before = right.clone();
    const int w = right.cols, h = right.rows;
    switch (degree) {
      case 0:  // Left.
        before.colRange(8, w).copyTo(right.colRange(0, w - 8));
        break;
      case 1:  // Down.
        before.rowRange(0, h - 8).copyTo(right.rowRange(8, h));
        break;
      case 2:  // Right, which is left once both pictures are mirrored.
        before.colRange(0, w - 8).copyTo(right.colRange(8, w));
        break;
      default:  // Up.
        before.rowRange(8, h).copyTo(right.rowRange(0, h - 8));
    }
    job_.range = reversed ? DisparityRange{-17, 0} : DisparityRange{0, 17};
    task_.Release();
    ASSERT_TRUE(Run());
    EXPECT_TRUE(Near(AsMat(job_.taskDisparity), AsMat(placedByTheTask))) << degree;
  }
}

// The job's range is in the matcher's pixels, and so many matching pixels make one of them. At 1.5
// a range of -5 to 5 and then one of -3 to 5 are -8 to 8 and -5 to 8 in matching pixels, each end
// rounded outwards, and the pair must reach the processor as it does for those: moved as far, at
// the same squeeze, with the same result. At degree code 0 the second frame is moved by the far
// end of the first range, which the engine keeps in the matcher's pixels.
TEST_F(CvpEngine, PlacesTheSearchByTheRangeInMatchingPixels) {
  const auto run = [&](int degree, float rangeScale, std::array<DisparityRange, 2> ranges) {
    task_.Release();
    for (const DisparityRange range : ranges) {
      LoadScene(job_, degree);
      job_.range = range;
      job_.rangeScale = rangeScale;
      EXPECT_TRUE(Run());
    }
    return std::pair(AsMat(job_.rightGray).clone(), AsMat(job_.taskDisparity).clone());
  };
  for (const int degree : {0, 1}) {
    const auto [right, disparity] = run(degree, 1, {{{-8, 8}, {-5, 8}}});
    const auto [scaledRight, scaledDisparity] = run(degree, 1.5f, {{{-5, 5}, {-3, 5}}});
    EXPECT_TRUE(Near(scaledRight, right)) << degree;
    EXPECT_TRUE(Near(scaledDisparity, disparity)) << degree;
  }
}

TEST_F(CvpEngine, ReadsItsFileAgainOnlyAfterARelease) {
  ASSERT_TRUE(Run());
  folder_.Write("config.txt", "[Preview]\nimgWidth_CVP=16\nimgHeight_CVP=16\nnDisparityOffset=99");
  LoadScene(job_);
  ASSERT_TRUE(Run());
  EXPECT_TRUE(ShowsTheLayers(job_));
  task_.Release();
  EXPECT_FALSE(Run()) << "nothing matches at that offset, and there is no earlier map";
}

TEST_F(CvpEngine, RejectsACoveredCameraAndPicturesWithoutAGrid) {
  job_.rightGray.Fill(10);
  job_.rectifyPending = false;
  EXPECT_FALSE(Run());
  EXPECT_TRUE(job_.rejected && job_.rectifyPending && NothingPublished());

  task_.Release();
  job_.leftGray.Resize({2, 40});
  EXPECT_FALSE(Run());
}

// While it lives OpenCV gets no memory, so the processor completes a frame with a failure.
class StarveOpenCv : public cv::MatAllocator {
 public:
  StarveOpenCv() { cv::Mat::setDefaultAllocator(this); }
  ~StarveOpenCv() override { cv::Mat::setDefaultAllocator(cv::Mat::getStdAllocator()); }

  cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag,
                         cv::UMatUsageFlags) const override {
    throw std::bad_alloc();
  }
  bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
  void deallocate(cv::UMatData*) const override {}
};

TEST(CvpLink, OutlivesARefusedFrameAndOneThatRanShort) {
  const auto link = CvpDepthEngine_OpenSession({{16, 16}, {{}, {}, 64}});
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(CvpDepthEngine_GetImageInfo(*link)[1].stride, link->settings.dfs.right.stride);
  {
    const StarveOpenCv starve;
    EXPECT_THROW(std::ignore = CvpDepthEngine_RunDfs(*link), std::bad_alloc);
  }
  ++link->left.info.width;
  EXPECT_EQ(CvpDepthEngine_RunDfs(*link), Status::kFailed);
  --link->left.info.width;
  EXPECT_EQ(CvpDepthEngine_RunDfs(*link), Status::kOk);
}

// Each is lack of memory, so that the matcher reports it.
TEST_F(CvpEngine, TriesAgainAfterItCouldNotBeMade) {
  for (const auto& [resource, n] : {std::pair(test::Resource::kThread, 0),
                                    {test::Resource::kPlatformMemory, 0},
                                    {test::Resource::kPlatformMemory, 12}}) {
    const test::FailNth failure(resource, n);
    EXPECT_EQ(Attempt(), Status::kNoMemory);
    EXPECT_TRUE(NothingPublished());
  }
  {
    const StarveOpenCv starve;
    EXPECT_EQ(Attempt(), Status::kNoMemory);
  }
  ASSERT_TRUE(Run());
  EXPECT_TRUE(ShowsTheLayers(job_));
}

// The grid clean-up, step by step and slowly. Its first cut at the near end is where the nearest
// 25th of the grid ends.
struct CleanedGrid {
  Plane8 levels;  // Where the mask is set.
  Plane8 mask;
  int hole;  // The level of what no valid pixel reaches.
};

// 255 where some 3 x 3 window that holds the pixel is all set, as far as the window lies inside.
Plane8 OpenedPlainly(const Plane8& mask) {
  const Size size = mask.size();
  const auto allSetAround = [&](int cx, int cy) {
    for (int y = std::max(cy - 1, 0); y <= std::min(cy + 1, size.height - 1); ++y) {
      for (int x = std::max(cx - 1, 0); x <= std::min(cx + 1, size.width - 1); ++x) {
        if (mask.at(x, y) == 0) return false;
      }
    }
    return true;
  };
  Plane8 opened = Plane8::Filled(size, 0);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int wy = std::max(y - 1, 0); wy <= std::min(y + 1, size.height - 1); ++wy) {
        for (int wx = std::max(x - 1, 0); wx <= std::min(x + 1, size.width - 1); ++wx) {
          if (allSetAround(wx, wy)) opened.at(x, y) = 255;
        }
      }
    }
  }
  return opened;
}

CleanedGrid CleanedPlainly(const Plane8& raw, Plane8 mask, int maxDisparity, int degree) {
  const Size size = raw.size();
  const int area = size.area();
  std::array<int, 256> counts{};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) ++counts[raw.at(x, y)];
  }
  const auto countIn = [&](int first, int last) {
    return std::accumulate(counts.begin() + first, counts.begin() + last + 1, 0);
  };
  int hi = 255, lo = 0;
  for (int v = 255; v >= 1; --v) {
    if (countIn(v, 255) > static_cast<int>(static_cast<float>(area) * 0.04f)) {
      hi = v;
      break;
    }
  }
  for (int v = 1; v <= 254; ++v) {
    if (countIn(1, v) > static_cast<int>(static_cast<float>(area) * 0.01f)) {
      lo = v;
      break;
    }
  }
  const int scale = static_cast<int>(255.0f / static_cast<float>(maxDisparity));
  const int base = std::max(255 - scale * hi, 0);
  Plane8 levels(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      if (raw.at(x, y) < lo) mask.at(x, y) = 0;
      levels.at(x, y) = static_cast<uint8_t>((255 - raw.at(x, y) * scale) & 255);
    }
  }
  mask = OpenedPlainly(mask);

  int zeros = 0;
  std::array<int, 256> valid{};
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      zeros += mask.at(x, y) == 0;
      if (mask.at(x, y) != 0) ++valid[levels.at(x, y)];
    }
  }
  if (degree == 3) valid[0] = valid[255] = 0;
  const float invalid = static_cast<float>(zeros) / static_cast<float>(area);
  const int t40 = static_cast<int>(static_cast<float>(area / 40) * (1 - invalid));
  const int t30 = static_cast<int>(static_cast<float>(area / 30) * (1 - invalid));
  int hiCut = 200;
  for (int v = 254, sum = 0; v >= 1; --v) {
    sum += valid[v];
    if (valid[v] > t40 || sum > t40) {
      hiCut = v;
      break;
    }
  }
  const int start = base == (degree == 3 ? 250 : 220) ? 20 : base;
  int loCut = start;
  for (int v = 3 * start / 4, sum = 0; v <= 254; ++v) {
    sum += valid[v];
    if (valid[v] > t30 || sum > t30) {
      loCut = v;
      break;
    }
  }
  const int cut = loCut <= hiCut ? loCut : 20;
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      if (levels.at(x, y) < cut) mask.at(x, y) = 0;
    }
  }
  return {std::move(levels), std::move(mask), loCut <= hiCut ? hiCut : 220};
}

// Feeds the chain with raw grids of 51 disparities, 5 levels each, under a guide of two halves.
class PostProcess : public testing::Test {
 protected:
  static constexpr Rect kLeft = {0, 0, 20, 20};
  static constexpr Rect kRight = {20, 0, 40, 20};

  PostProcess() {
    job_.leftGray = Plane8::CopyOf(TestPlane<>::Random({120, 60}));
    job_.rightGray = Plane8::CopyOf(job_.leftGray);
    job_.leftRect = Plane<Triple8>::Filled(job_.size(), {});
    Fill(job_.leftRect.view().Crop({60, 0, 120, 60}), {200, 200, 200});
    job_.taskDisparity = Plane8::Filled(job_.size(), 0);
    job_.frameSize = job_.size();
    job_.blendWeight = 0.5f;
  }

  void Load(int left, int right) {
    Fill(state_.disparity.view().Crop(kLeft), left);
    Fill(state_.disparity.view().Crop(kRight), right);
    state_.mask.Fill(255);
  }
  void Invalidate(Rect area) {
    Fill(state_.disparity.view().Crop(area), 0);
    Fill(state_.mask.view().Crop(area), 0);
  }
  bool Run() { return CvpDepthEngine_PostProcess(state_, job_, 51); }

  // Every mean is rounded down, which takes off a few levels beyond the chain's offset of 5.
  auto Shows(double raw) const { return testing::DoubleNear(255 - 5 * raw - 5 - 2.5, 3); }
  double At(int x, int y) const { return job_.taskDisparity.at(3 * x + 1, 3 * y + 1); }

  DepthJob job_;
  PostProcessState state_{{120, 60}};
};

TEST_F(PostProcess, CutsAndFillsTheGridAsItsHistogramsSay) {
  const auto spread = [](int x, int y) { return 1 + (7 * x + 13 * y + x * y) % 51; };
  const auto mostlyFar = [](int x, int y) { return (x + 40 * y) % 30 == 0 ? 48 : y % 7 ? 7 : 3; };
  const struct {
    const char* name;
    int (*raw)(int, int);
    Rect invalid;
    int degree;
    bool face;     // Upright, so that holes reach no further than the body.
    int hole = 0;  // Worked out by hand, where the far end's cut is the point.
  } kCases[] = {
      {"spread", spread, {4, 4, 12, 12}, 0, false},
      {"spread, with the top unreached", spread, {0, 0, 40, 4}, 3, true},
      {"the nearest 25th at 220", mostlyFar, {0, 0, 40, 4}, 0, true},
      // 18 valid pixels are more than a 40th and at most a 30th of the grid.
      {"18 at 15 and 18 at 240 around 220",
       [](int x, int y) {
         return x >= 18 ? 7 : y == 10 ? 48 : y == 12 ? 3 : 7;
       },
       {0, 0, 40, 4},
       0,
       true},
      // With a fifth of the grid invalid, the far end gives way past 16 valid pixels: 14 at 240
      // are too few, 4 more at 230 tip it, so what filling does not reach is set to 230.
      {"14 at 240 and 4 at 230 above 220",
       [](int x, int y) { return y == 10 && x < 14  ? 3
                                 : y == 12 && x < 4 ? 5
                                                    : 7; },
       {0, 0, 40, 4},
       0,
       true,
       230},
      // Most of the grid at level 0, a quarter at 55 and 10 pixels at 30: at degree 3 the 0s are
      // left out, so both cuts land on 55 and the 30s are cut.
      {"the two cuts meet, 0 left out at degree 3",
       [](int x, int y) { return x < 10                         ? 40
                                 : y == 10 && x >= 20 && x < 30 ? 45
                                                                : 51; },
       {0, 0, 40, 4},
       3,
       false},
      {"nothing but 0 and 255, which are left out at degree 3",
       [](int, int) { return 51; },
       {0, 0, 40, 4},
       3,
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Plane8 raw(state_.disparity.size());
    for (int y = 0; y < raw.height(); ++y) {
      for (int x = 0; x < raw.width(); ++x) raw.at(x, y) = static_cast<uint8_t>(c.raw(x, y));
    }
    Fill(raw.view().Crop(c.invalid), 0);
    Copy(raw, state_.disparity.view());
    state_.mask.Fill(255);
    Fill(state_.mask.view().Crop(c.invalid), 0);
    job_.degree = c.degree;
    job_.faces.Clear();
    if (c.face) job_.faces.Add({0, {84, 42, 96, 54}});
    const CleanedGrid expected = CleanedPlainly(raw, Plane8::CopyOf(state_.mask), 51, c.degree);

    ASSERT_TRUE(CvpDepthEngine_CleanGrid(state_, job_, 51));
    int unreached = 0;
    for (int y = 0; y < raw.height(); ++y) {
      for (int x = 0; x < raw.width(); ++x) {
        const bool valid = expected.mask.at(x, y) != 0;
        ASSERT_EQ(state_.mask.at(x, y), expected.mask.at(x, y)) << x << ", " << y;
        ASSERT_EQ(state_.confidence.at(x, y), valid ? 0.999f : 0.001f) << x << ", " << y;
        if (valid) {
          ASSERT_EQ(state_.disparity.at(x, y), expected.levels.at(x, y)) << x << ", " << y;
        }
        if (state_.fillDistance.at(x, y) == kUnfilled) {
          ++unreached;
          ASSERT_EQ(state_.disparity.at(x, y), expected.hole) << x << ", " << y;
        }
      }
    }
    EXPECT_EQ(unreached > 0, c.face);
    if (c.hole != 0) {
      EXPECT_EQ(expected.hole, c.hole);
    }
  }
}

TEST(PostProcessClamp, KeepsAllButTheOutermost32ndsAndMovesANotch) {
  for (const uint32_t seed : {1u, 2u}) {
    Plane8 disparity = Plane8::CopyOf(TestPlane<>::Random({40, 20}, seed));
    if (seed == 2) {
      for (uint8_t& d : disparity.pixels()) d = static_cast<uint8_t>(100 + d % 24);
    }
    // The levels that more than 25 pixels reach or pass, from below and from above.
    std::array<int, 256> counts{};
    for (const uint8_t d : disparity.pixels()) ++counts[d];
    int low = 255, high = 0;
    for (int v = 0, below = 0; v <= 254; ++v) {
      if ((below += counts[v]) > 25) {
        low = v;
        break;
      }
    }
    for (int v = 255, above = 0; v >= 1; --v) {
      if ((above += counts[v]) > 25) {
        high = v;
        break;
      }
    }
    Plane8 expected = Plane8::CopyOf(disparity);
    for (uint8_t& d : expected.pixels()) d = std::max(std::max(std::min<int>(d, high), low) - 5, 0);
    CvpDepthEngine_ClampOutliers(disparity);
    EXPECT_TRUE(Near(AsMat(disparity), AsMat(expected))) << seed;
  }
}

// The stages after the solve are tested on their own; here each must leave its mark, in the order
// of the chain: the restore around the head, the median, the smoothing, the clamp and the resize.
TEST_F(PostProcess, RunsTheStagesAfterTheSolveInTheirOrder) {
  Load(10, 30);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      if ((7 * x + 3 * y) % 11 == 0) state_.disparity.at(x, y) = 12;
    }
  }
  // Unmatched hair between the face and a far background above it.
  Fill(state_.disparity.view().Crop({20, 0, 40, 2}), 10);
  Invalidate({24, 2, 36, 8});
  job_.faces.Add({0, {72, 24, 96, 48}});
  // The same grid, cleaned and shaped around the face by hand.
  PostProcessState shaped(job_.size());
  Copy(state_.disparity, shaped.disparity.view());
  Copy(state_.mask, shaped.mask.view());
  ASSERT_TRUE(Run());

  const std::optional<GridFaces> faces = CvpDepthEngine_CleanGrid(shaped, job_, 51);
  ASSERT_TRUE(faces);
  const Plane<float> trusted = Plane<float>::CopyOf(shaped.confidence);
  FaceShaping_Shape(*faces, 255 / 51, shaped.mask, shaped.disparity, shaped.confidence,
                    shaped.faceBand);
  EXPECT_FALSE(Near(AsMat(shaped.confidence), AsMat(trusted))) << "the shaping is seen";
  EXPECT_TRUE(Near(AsMat(state_.beforeSolve), AsMat(shaped.disparity)));
  EXPECT_TRUE(Near(AsMat(state_.confidence), AsMat(shaped.confidence)));

  Plane8 expected = Plane8::CopyOf(state_.beforeSolve);
  BilateralGrid_Solve(state_.previousGuide, expected, state_.confidence);
  const Plane8 solved = Plane8::CopyOf(expected);
  FaceShaping_Restore(FaceShaping_Place(job_.faces, job_.frameSize, expected.size()), state_.mask,
                      state_.beforeSolve, expected);
  EXPECT_FALSE(Near(AsMat(expected), AsMat(solved))) << "the restore is seen";
  Median_FilterInPlace(expected, 3);
  DisparitySmooth(expected, {.iterations = 2, .sigmaSpatial = 60, .sigmaRange = 5});
  // The next frame is blended with the grid as it was before the solve.
  EXPECT_TRUE(Near(AsMat(state_.previousDisparity), AsMat(state_.beforeSolve)));

  CvpDepthEngine_ClampOutliers(expected);
  Plane8 published(job_.size());
  Resize_Bilinear(expected, published);
  EXPECT_TRUE(Near(AsMat(job_.taskDisparity), AsMat(published)));
}

TEST_F(PostProcess, InvertsTheMapAndReplacesHolesAndOutliers) {
  Load(10, 30);
  Invalidate({4, 4, 12, 12});
  Fill(state_.disparity.view().Crop({28, 8, 32, 12}), 50);
  ASSERT_TRUE(Run());
  EXPECT_THAT(At(8, 8), Shows(10));
  EXPECT_THAT(At(18, 10), Shows(10));
  EXPECT_THAT(At(21, 10), Shows(30));
  EXPECT_THAT(At(30, 10), Shows(30));
}

TEST_F(PostProcess, BlendsTwiceWithTheFrameBefore) {
  Load(10, 30);
  ASSERT_TRUE(Run());
  const Plane8 before = Plane8::CopyOf(job_.taskDisparity);
  Load(10, 46);
  ASSERT_TRUE(Run());
  EXPECT_THAT(At(30, 10), Shows(30 + 16 / 4));
  // At full size the blend is guided by both frames' colours, which part at the guide's edge.
  Plane8 expected(job_.size());
  Resize_Bilinear(state_.disparity, expected);
  Disparity_TemporalBlend(expected, job_.leftRect, before, job_.leftRect, {}, job_.blendWeight);
  EXPECT_TRUE(Near(AsMat(job_.taskDisparity), AsMat(expected)));
}

TEST_F(PostProcess, RepeatsItsLastMapWhenTooLittleIsValid) {
  const auto runWithValidColumns = [&](int count) {
    Load(40, 20);
    Invalidate({0, 0, 40 - count, 20});
    job_.taskDisparity.Fill(0);
    return Run();
  };
  EXPECT_FALSE(runWithValidColumns(9));
  EXPECT_EQ(At(5, 5), 0);
  ASSERT_TRUE(runWithValidColumns(10));
  const Plane8 published = Plane8::CopyOf(job_.taskDisparity);
  ASSERT_TRUE(runWithValidColumns(9));
  EXPECT_TRUE(Near(AsMat(job_.taskDisparity), AsMat(published)));
}

TEST_F(PostProcess, LeavesTheBordersAwayFromTheBodyToTheBackground) {
  for (const bool withFace : {false, true}) {
    state_.firstFrame = true;
    Load(10, 30);
    Invalidate({0, 0, 40, 8});
    Fill(job_.leftRect.view().Crop({0, 0, 120, 24}), {90, 0, 0});
    if (withFace) job_.faces.Add({0, {84, 42, 96, 54}});
    ASSERT_TRUE(Run());
    EXPECT_EQ(At(38, 2) > At(38, 16) + 60, withFace) << At(38, 2) << " above " << At(38, 16);
  }
}

// A camera that stands still before a still scene is given the same picture over and over. The
// temporal blends are there to quieten what changes from frame to frame, so every later frame must
// give the map that the first gave, however dark the picture: what smooths the map after the blend
// must not feed on itself from frame to frame.
TEST(PostProcessOverTime, KeepsAStillSceneWhereItsFirstFramePutIt) {
  constexpr Size kMatching = {240, 120};
  // On the grid: a person, a head above a torso, in front of a room.
  constexpr Rect kHead = {28, 2, 52, 16};
  constexpr Rect kTorso = {20, 16, 60, 40};
  const auto matching = [](Rect r) {
    return Rect{3 * r.left, 3 * r.top, 3 * r.right, 3 * r.bottom};
  };
  const struct {
    int x, y;
    const char* what;
  } kWatched[] = {{40, 8, "head"}, {40, 30, "torso"}, {6, 20, "room"}, {72, 6, "room"}};
  for (const double exposure : {1.0, 0.6}) {
    SCOPED_TRACE(exposure);
    const auto lit = [exposure](Triple8 colour) {
      for (uint8_t& c : colour) c = static_cast<uint8_t>(std::lround(c * exposure));
      return colour;
    };
    DepthJob job;
    job.leftGray = Plane8::CopyOf(TestPlane<>::Random(kMatching));
    job.rightGray = Plane8::CopyOf(job.leftGray);
    job.leftRect = Plane<Triple8>::Filled(kMatching, lit({110, 120, 100}));
    Fill(job.leftRect.view().Crop(matching(kTorso)), lit({60, 70, 150}));
    Fill(job.leftRect.view().Crop(matching(kHead)), lit({120, 150, 190}));
    job.taskDisparity = Plane8::Filled(kMatching, 0);
    job.frameSize = kMatching;
    job.blendWeight = 0.2f;  // As for a camera held still.
    PostProcessState state(kMatching);
    std::vector<int> first;
    for (int frame = 0; frame < 30; ++frame) {
      SCOPED_TRACE(frame);
      state.disparity.Fill(10);
      Fill(state.disparity.view().Crop(kTorso), 34);
      Fill(state.disparity.view().Crop(kHead), 31);
      state.mask.Fill(255);
      ASSERT_TRUE(CvpDepthEngine_PostProcess(state, job, 51));
      for (int i = 0; i < std::ssize(kWatched); ++i) {
        const int level = job.taskDisparity.at(3 * kWatched[i].x + 1, 3 * kWatched[i].y + 1);
        if (frame == 0) {
          first.push_back(level);
        } else {
          EXPECT_NEAR(level, first[i], 1) << kWatched[i].what;
        }
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::stereo
