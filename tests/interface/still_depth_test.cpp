// Measuring, storing and mirroring depth through the exported functions.
#include <algorithm>
#include <functional>
#include <limits>
#include <numeric>

#include <gmock/gmock.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "base/bytes.h"
#include "base/face_list.h"
#include "face/detector/face_detect.h"
#include "interface/still_handle.h"
#include "runner/faults.h"
#include "support/portrait.h"
#include "support/scenes.h"
#include "support/still_camera.h"

namespace nimbrel {
namespace {

using test::Near;
using test::StillCamera;
using test::TestImage;
using test::ToCameraFormat;
using Block = std::vector<uint8_t>;

constexpr Size kSize = {384, 288};

const test::StereoScene& Scene() {
  static const test::StereoScene scene = test::MakeLayeredScene(kSize);
  return scene;
}

int32_t MeasureScene(StillCamera& camera) {
  return camera.Measure(ToCameraFormat(Scene().left), ToCameraFormat(Scene().right));
}

const Block& SceneBlock() {
  static const Block block = [] {
    StillCamera camera(kSize);
    EXPECT_EQ(MeasureScene(camera), NIMBREL_OK);
    return camera.Block();
  }();
  return block;
}

// Read by the layout in docs/formats.md, without the library's help.
Block RecordOf(const Block& block) {
  Block record;
  const auto append = [&](size_t from, size_t to) {
    record.insert(record.end(), &block[from], &block[to]);
  };
  for (size_t at = 1056; at < 58656; at += 1152) append(at, at + 1024);
  append(58656, block.size() - 4);
  return record;
}

cv::Mat1b MapOf(const Block& block) {
  if (block.empty()) return {};
  Block record = RecordOf(block);
  const auto [width, height, pitch, faces] = LoadAt<std::array<int, 4>>(record, 0);
  cv::Mat1b map;
  cv::flip(cv::Mat1b(height, width, &record[16 + 20 * faces], pitch), map, 0);
  return map;
}

// Whether each layer of the upright scene is clearly nearer than the one behind it, and the whole
// map is in about the order of the truth.
testing::AssertionResult HasTheDepthOf(const cv::Mat1b& map, const cv::Mat1f& truth) {
  if (map.size() != truth.size()) return testing::AssertionFailure() << "size " << map.size();
  const ConstView8 view = image::ViewOf<uint8_t>(map);
  const double subject = test::MeanOf(view, test::SubjectArea(view.size()));
  const double panel = test::MeanOf(view, test::PanelArea(view.size()));
  const double background = test::MeanOf(view, test::BackgroundArea(view.size()));
  const double order = -test::RankCorrelation(map, truth);
  return testing::AssertionResult(subject + 15 < panel && panel + 15 < background && order > 0.75)
         << "layers " << subject << ", " << panel << ", " << background << "; order " << order;
}

cv::Mat Resized(const cv::Mat& picture, Size size) {
  cv::Mat result;
  cv::resize(picture, result, image::ToCv(size));
  return result;
}

TEST(StillDepth, FindsTheLayersAtEveryDegreeAndInEitherFormat) {
  for (const int degree : {0, 90, 180, 270}) {
    const uint32_t format = degree < 180 ? TD_COLOR_FMT_NV12 : TD_COLOR_FMT_NV21;
    const int back = (360 - degree) % 360;
    const TestImage main = ToCameraFormat(test::Turned(Scene().left, back), format);
    const TestImage aux = ToCameraFormat(test::Turned(Scene().right, back), format);
    StillCamera camera(main.size());
    ASSERT_EQ(camera.Measure(main, aux, degree), NIMBREL_OK) << degree;
    EXPECT_TRUE(HasTheDepthOf(test::Turned(MapOf(camera.Block()), degree), Scene().disparity))
        << degree;
  }
}

TEST(StillDepth, TheSamePicturesGiveTheSameBytes) {
  StillCamera camera;
  camera.Calibrate(test::LongBlob(test::IdealCalibration(kSize)), kSize, kSize);
  // Packed rows, which a pitch of 0 stands for, and the other chroma order.
  const TestImage main = ToCameraFormat(Scene().left, TD_COLOR_FMT_NV12, 0);
  ImageRecord packed = main;
  packed.pitch[0] = packed.pitch[1] = 0;
  ASSERT_EQ(camera.Measure(packed, ToCameraFormat(Scene().right, TD_COLOR_FMT_NV12)), NIMBREL_OK);
  EXPECT_TRUE(camera.Block() == SceneBlock());

  // The geometry is settled by now, so a new calibration changes nothing.
  auto other = test::IdealCalibration(kSize);
  other.aux.cx += 9;
  other.main.cy += 5;
  camera.Calibrate(test::ShortBlob(other), kSize, kSize);
  ASSERT_EQ(MeasureScene(camera), NIMBREL_OK);
  EXPECT_TRUE(camera.Block() == SceneBlock());
}

TEST(StillDepth, ACalibrationBringsBackTheModulesOwnCurves) {
  StillCamera camera(kSize);
  const Block ideal = test::ShortBlob(test::IdealCalibration(kSize));
  const CaliBlob blob = test::BlobOf(ideal);
  ASSERT_EQ(ZEB_PXDM_SetCaliData_Front(camera.handle(), &blob), NIMBREL_OK);
  ASSERT_EQ(MeasureScene(camera), NIMBREL_OK);
  EXPECT_FALSE(camera.Block() == SceneBlock());
}

// How far the outline of the nearest layer lies in the map from where the truth has it, on average:
// the area between the two outlines over the outline's length, in pixels. The truth's nearest
// layer lies above `cut`, and the map is cut midway between that layer and the one behind it.
double OutlineOffset(const cv::Mat1b& map, const cv::Mat1f& truth, float cut, float behind) {
  const cv::Mat1b nearest = truth > cut;
  const cv::Mat1b next = (truth <= cut) & (truth > behind);
  cv::Mat1b inner, innerNext;
  const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, {9, 9});
  cv::erode(nearest, inner, disc);
  cv::erode(next, innerNext, disc);
  const double level = (cv::mean(map, inner)[0] + cv::mean(map, innerNext)[0]) / 2;
  std::vector<std::vector<cv::Point>> outlines;
  cv::findContours(nearest.clone(), outlines, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  double length = 0;
  for (const auto& outline : outlines) length += cv::arcLength(outline, true);
  // Only near the outline, so that the map's unmeasured border does not count.
  cv::Mat1b around, inside;
  const cv::Mat reach = cv::getStructuringElement(cv::MORPH_ELLIPSE, {41, 41});
  cv::dilate(nearest, around, reach);
  cv::erode(nearest, inside, reach);
  return cv::countNonZero(((map < level) != nearest) & around & ~inside) / std::max(length, 1.0);
}

// A rig far from ideal: a wide lens with strong barrel distortion about a principal point well off
// the middle, another camera of another size, turned against the first. The other lens is
// distorted as given, or not at all.
geometry::CalibrationRecord<double> RealRig(double auxDistortion) {
  geometry::CalibrationRecord<double> rig = test::IdealCalibration(kSize);
  rig.main = {300, 300, 130, 110, 0, -0.3, 0, 0, 38400, 28800};
  rig.aux = {280, 280, 150, 113, 0, auxDistortion, 0, 0, 30000, 22600};
  rig.rotation = {0.03, -0.04, 0.12};
  return rig;
}
constexpr Size kRealAuxSize = {300, 226};

// What a lens of the rig, turned by `rotation`, shows of a picture in the main camera's rectified
// geometry.
cv::Mat SeenBy(const geometry::CalibrationRecord<double>& rig,
               const geometry::CameraModel<double>& lens, const cv::Vec3d& rotation, Size size,
               const cv::Mat& rectified) {
  const auto matrixOf = [](const geometry::CameraModel<double>& c) {
    return cv::Matx33d(c.fx, 0, c.cx, 0, c.fy, c.cy, 0, 0, 1);
  };
  cv::Mat turn, x, y, picture;
  cv::Rodrigues(-rotation, turn);
  cv::initInverseRectificationMap(matrixOf(lens), cv::Vec4d(lens.k1, 0, 0, 0), turn,
                                  matrixOf(rig.main), image::ToCv(size), CV_32FC1, x, y);
  cv::remap(rectified, picture, x, y, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return picture;
}

StillCamera::Curve CurveOf(const geometry::CameraModel<double>& lens) {
  StillCamera::Curve curve;
  for (int i = 0; i <= 10; ++i) {
    const double radius = std::hypot(lens.cx, lens.cy) * i / 10 / lens.fx;
    curve[i] = static_cast<float>(100 * lens.k1 * radius * radius);
  }
  return curve;
}

void CalibrateFor(StillCamera& camera, const geometry::CalibrationRecord<double>& rig) {
  camera.Calibrate(test::LongBlob(rig), kSize, kRealAuxSize, CurveOf(rig.main), CurveOf(rig.aux));
}

TEST(StillDepth, UndoesTheRotationDistortionAndSizeOfARealRig) {
  for (const double auxDistortion : {-0.2, 0.0}) {
    SCOPED_TRACE(auxDistortion);
    const geometry::CalibrationRecord<double> rig = RealRig(auxDistortion);
    StillCamera camera;
    CalibrateFor(camera, rig);
    const cv::Vec3d rotation(rig.rotation.data());
    ASSERT_EQ(
        camera.Measure(ToCameraFormat(SeenBy(rig, rig.main, {}, kSize, Scene().left)),
                       ToCameraFormat(SeenBy(rig, rig.aux, rotation, kRealAuxSize, Scene().right))),
        NIMBREL_OK);
    const cv::Mat1b map = MapOf(camera.Block());
    const cv::Mat1f truth = SeenBy(rig, rig.main, {}, kSize, Scene().disparity);
    EXPECT_TRUE(HasTheDepthOf(map, truth));
    // Without the way back into the main camera's geometry the outline lies over 2 pixels off.
    EXPECT_LT(OutlineOffset(map, truth, 10, 4), 1.5);
  }
}

// A shot turned a quarter either way: the way back must undo the rig's geometry in the sensor's
// orientation, where the calibration holds, and leave the stored map there too.
TEST(StillDepth, UndoesARealRigOnAShotTurnedAQuarter) {
  geometry::CalibrationRecord<double> rig = RealRig(-0.2);
  // The principal point low and to the left, so that the distortion is far from even under a turn.
  rig.main.cx = 110;
  rig.main.cy = 180;
  const cv::Vec3d rotation(rig.rotation.data());
  const Size upright = {kSize.height, kSize.width};
  const test::StereoScene scene = test::MakeLayeredScene(upright);
  for (const int degree : {90, 270}) {
    SCOPED_TRACE(degree);
    const int back = (360 - degree) % 360;
    StillCamera camera;
    CalibrateFor(camera, rig);
    const cv::Mat main = SeenBy(rig, rig.main, {}, kSize, test::Turned(scene.left, back));
    const cv::Mat aux =
        SeenBy(rig, rig.aux, rotation, kRealAuxSize, test::Turned(scene.right, back));
    ASSERT_EQ(camera.Measure(ToCameraFormat(main), ToCameraFormat(aux), degree), NIMBREL_OK);
    const cv::Mat1b map = MapOf(camera.Block());
    const cv::Mat1f truth = SeenBy(rig, rig.main, {}, kSize, test::Turned(scene.disparity, back));
    ASSERT_EQ(map.size(), truth.size());
    EXPECT_TRUE(HasTheDepthOf(test::Turned(map, degree), test::Turned(truth, degree)));
    // The subject lies at a disparity of about 10 pixels, the panel at 5 and the background at 1.
    // Undone as if the shot were not turned, the panel's outline lies 3 pixels off or more.
    EXPECT_LT(OutlineOffset(map, truth, 7.5, 3), 1.5);
    EXPECT_LT(OutlineOffset(map, truth, 3, 0.1), 1.5);
  }
}

// Shots before the cameras' sizes are known work the geometry out for themselves and do not settle
// it: the first shot once they are known is a new handle's first.
TEST(StillDepth, TheGeometrySettlesOnceTheCamerasSizesAreKnown) {
  geometry::CalibrationRecord<double> rig = test::IdealCalibration(kSize);
  rig.rotation = {0, 0, 0.05};  // The other camera turned by 3 degrees about its axis.
  const Block blob = test::ShortBlob(rig);
  const CaliBlob caliBlob = test::BlobOf(blob);
  // The calibration refers to pictures of twice the size.
  const CameraImageInfo twice = {2 * kSize.width, 2 * kSize.height, 2 * kSize.width,
                                 2 * kSize.height};

  StillCamera early;
  ASSERT_EQ(ZEB_PXDM_SetCaliData_Front(early.handle(), &caliBlob), NIMBREL_OK);
  ASSERT_EQ(MeasureScene(early), NIMBREL_OK);
  const Block before = early.Block();
  ASSERT_EQ(ZEB_PXDM_SetCameraImageInfo_Front(early.handle(), &twice), NIMBREL_OK);
  ASSERT_EQ(MeasureScene(early), NIMBREL_OK);

  StillCamera informed;
  ASSERT_EQ(ZEB_PXDM_SetCameraImageInfo_Front(informed.handle(), &twice), NIMBREL_OK);
  ASSERT_EQ(ZEB_PXDM_SetCaliData_Front(informed.handle(), &caliBlob), NIMBREL_OK);
  ASSERT_EQ(MeasureScene(informed), NIMBREL_OK);
  const Block expected = informed.Block();
  EXPECT_FALSE(expected == before);  // The sizes matter.
  EXPECT_TRUE(early.Block() == expected);
}

// Faces or none, a calibrated handle trusts the matches in the strips beside the central square
// less.
TEST(StillDepth, ACalibratedHandleTrustsTheCornersLess) {
  StillCamera camera(kSize);
  still::ImageEngine& engine = *camera.handle()->engine;
  const auto confidenceOfShot = [&] {
    EXPECT_EQ(MeasureScene(camera), NIMBREL_OK);
    return cv::Mat1i(image::AsMat(engine.work.raw.confidence).clone());
  };
  const cv::Mat1i faded = confidenceOfShot();
  ImageEngine_SetMatchOptions(engine, /*attenuate=*/false, /*faceSizeTest=*/false);
  const cv::Mat1i asMatched = confidenceOfShot();
  const cv::Rect square((kSize.width - kSize.height) / 2, 0, kSize.height, kSize.height);
  EXPECT_TRUE(Near(faded(square), asMatched(square)));
  EXPECT_GT(cv::countNonZero(faded < asMatched), 1000);
  EXPECT_EQ(cv::countNonZero(faded > asMatched), 0);
}

TEST(StillDepth, FollowsThePicturesSizesOnOneHandle) {
  StillCamera camera(kSize);
  const struct {
    Size main, aux, map;
  } shots[] = {{{321, 241}, {201, 151}, {320, 240}}, {{1084, 813}, kSize, {542, 406}}};
  for (const auto& shot : shots) {
    ASSERT_EQ(camera.Measure(ToCameraFormat(Resized(Scene().left, shot.main)),
                             ToCameraFormat(Resized(Scene().right, shot.aux))),
              NIMBREL_OK);
    EXPECT_TRUE(HasTheDepthOf(MapOf(camera.Block()), Resized(Scene().disparity, shot.map)));
  }
  // The application's buffer was sized for the last map.
  ASSERT_EQ(MeasureScene(camera), NIMBREL_OK);
  uint8_t unused = 0;
  EXPECT_EQ(ZEB_PXDM_GetDisparityData_Front(camera.handle(), &unused), NIMBREL_BAD_STATE);
  EXPECT_TRUE(camera.Block() == SceneBlock());
}

TEST(StillDepth, PicturesWithoutDepthLeaveAZeroMapAndAWorkingHandle) {
  const TestImage left = ToCameraFormat(Scene().left);
  const TestImage flat = ToCameraFormat(cv::Mat3b(image::ToCv(kSize), {90, 90, 90}));
  const TestImage unrelated = ToCameraFormat(test::MakeTexture(kSize, 77));
  const struct {
    const ImageRecord &main, &aux;
    int degree, status;
  } shots[] = {{flat, flat, 0, NIMBREL_BAD_STATE},
               {left, left, 0, NIMBREL_BAD_STATE},
               {left, unrelated, 0, NIMBREL_BAD_STATE},
               {left, left, 45, NIMBREL_UNSUPPORTED}};
  StillCamera camera(kSize);
  ASSERT_EQ(MeasureScene(camera), NIMBREL_OK);
  for (const auto& shot : shots) {
    EXPECT_EQ(camera.Measure(shot.main, shot.aux, shot.degree), shot.status) << &shot - shots;
    EXPECT_TRUE(Near(MapOf(camera.Block()), cv::Mat1b::zeros(image::ToCv(kSize))));
  }
  for (const Size tiny : {Size{2, 2}, Size{3, 40}, Size{41, 31}}) {
    const auto picture = TestImage::Random(TD_COLOR_FMT_NV21, tiny);
    EXPECT_EQ(camera.Measure(picture, picture, 90), NIMBREL_BAD_STATE);
    EXPECT_TRUE(camera.Block().empty());
  }
  ASSERT_EQ(MeasureScene(camera), NIMBREL_OK);
  EXPECT_TRUE(camera.Block() == SceneBlock());
  EXPECT_EQ(ZEB_PXDM_Reset_Front(camera.handle()), NIMBREL_OK);
  EXPECT_TRUE(camera.Block().empty());
}

// An application that hands one buffer as both cameras hears that it gives no depth, also when the
// two cameras' lenses, and so their pictures' undistortion, differ as the module's do.
TEST(StillDepth, OneBufferAsBothCamerasYieldsNoDepth) {
  const TestImage left = ToCameraFormat(Scene().left);
  StillCamera idealLenses(kSize);
  StillCamera moduleLenses;
  const Block ideal = test::ShortBlob(test::IdealCalibration(kSize));
  const CaliBlob blob = test::BlobOf(ideal);
  const CameraImageInfo info = {kSize.width, kSize.height, kSize.width, kSize.height};
  ASSERT_EQ(ZEB_PXDM_SetCameraImageInfo_Front(moduleLenses.handle(), &info), NIMBREL_OK);
  ASSERT_EQ(ZEB_PXDM_SetCaliData_Front(moduleLenses.handle(), &blob), NIMBREL_OK);
  for (StillCamera* camera : {&idealLenses, &moduleLenses}) {
    ASSERT_EQ(MeasureScene(*camera), NIMBREL_OK);
    EXPECT_EQ(camera->Measure(left, left), NIMBREL_BAD_STATE);
    EXPECT_TRUE(Near(MapOf(camera->Block()), cv::Mat1b::zeros(image::ToCv(kSize))));
    // The same pixels in another buffer, with other padding, are no better.
    const TestImage copy = ToCameraFormat(Scene().left, TD_COLOR_FMT_NV21, 7);
    EXPECT_EQ(camera->Measure(left, copy), NIMBREL_BAD_STATE);
  }
}

TEST(StillDepth, RefusesMalformedShots) {
  const TestImage good = ToCameraFormat(Scene().left);
  const std::function<void(ImageRecord&)> damages[] = {
      [](ImageRecord& r) { r.format = TD_COLOR_FMT_NV12; },  // Unlike the other one.
      [](ImageRecord& r) { r.format = TD_COLOR_FMT_GRAY; },
      [](ImageRecord& r) { r.plane[1] = nullptr; },
      [](ImageRecord& r) { r.height = 0; },
      [](ImageRecord& r) { r.pitch[0] = r.width - 1; },
      [](ImageRecord& r) { r.pitch[1] = -r.pitch[1]; },
  };
  StillCamera camera(kSize);
  for (const auto& damage : damages) {
    ImageRecord bad = good;
    damage(bad);
    EXPECT_EQ(camera.Measure(bad, good), NIMBREL_INVALID_ARGUMENT) << &damage - damages;
    EXPECT_EQ(camera.Measure(good, bad), NIMBREL_INVALID_ARGUMENT) << &damage - damages;
  }
  ImageRecord sliver = good;
  sliver.height = 1;
  EXPECT_EQ(camera.Measure(sliver, good), NIMBREL_INVALID_ARGUMENT);
  // Well formed, but reduced to the working size it keeps no rows.
  const auto strip = TestImage::Random(TD_COLOR_FMT_NV21, {2400, 2});
  EXPECT_EQ(camera.Measure(strip, strip), NIMBREL_INVALID_ARGUMENT);

  DisparityRequest request = {90, 60, nullptr, nullptr, 1};
  ASSERT_EQ(ZEB_PXDM_GetDefaultParam_Front(&request), NIMBREL_OK);
  EXPECT_EQ(
      ZEB_PXDM_CalcDisparityData_Front(camera.handle(), &good.record(), &good.record(), &request),
      NIMBREL_INVALID_ARGUMENT);
  EXPECT_TRUE(camera.Block().empty());
}

TEST(StillDepth, NeedsAMeasuringHandleAndACalibrationThatFits) {
  StillCamera renderer(NIMBREL_MODE_RENDER);
  renderer.Calibrate(test::ShortBlob(test::IdealCalibration(kSize)), kSize, kSize);
  EXPECT_EQ(MeasureScene(renderer), NIMBREL_BAD_STATE);

  StillCamera camera;
  EXPECT_EQ(MeasureScene(camera), NIMBREL_BAD_STATE);
  using Rig = geometry::CalibrationRecord<double>;
  const std::function<void(Rig&)> damages[] = {
      [](Rig& rig) { rig.aux.cx = 3 * kSize.width; },
      [](Rig& rig) { rig.main.cx = rig.main.cy = 0; },
      [](Rig& rig) { rig.rotation[1] = 2; },
      [](Rig& rig) { rig.aux.fx = 1e30; },
  };
  for (const auto& damage : damages) {
    Rig rig = test::IdealCalibration(kSize);
    damage(rig);
    camera.Calibrate(test::ShortBlob(rig), kSize, kSize);
    EXPECT_EQ(MeasureScene(camera), NIMBREL_BAD_STATE) << &damage - damages;
    EXPECT_TRUE(camera.Block().empty());
  }
  const Block ideal = test::ShortBlob(test::IdealCalibration(kSize));
  camera.Calibrate(ideal, kSize, kSize, {0, 0, 0, std::numeric_limits<float>::quiet_NaN()});
  EXPECT_EQ(MeasureScene(camera), NIMBREL_BAD_STATE);

  // A refused blob takes the calibration before it away, until a good one comes.
  const Block zeros(512);
  const std::pair<CaliBlob, int32_t> refused[] = {{{ideal.data(), 500}, NIMBREL_UNSUPPORTED},
                                                  {test::BlobOf(zeros), NIMBREL_INVALID_ARGUMENT}};
  for (const auto& [blob, status] : refused) {
    camera.Calibrate(ideal, kSize, kSize);
    EXPECT_EQ(MeasureScene(camera), NIMBREL_OK);
    EXPECT_EQ(ZEB_PXDM_SetCaliData_Front(camera.handle(), &blob), status);
    EXPECT_EQ(MeasureScene(camera), NIMBREL_BAD_STATE);
    EXPECT_TRUE(camera.Block().empty()) << "the last shot's depth would pass for this one's";
  }
  camera.Calibrate(ideal, kSize, kSize);
  EXPECT_EQ(MeasureScene(camera), NIMBREL_OK);

  // Without both cameras' sizes the calibration is taken in pixels of the pictures.
  for (const auto& [main, aux] : {std::pair<Size, Size>{}, {kSize, {}}, {{}, kSize}}) {
    StillCamera withoutSizes;
    withoutSizes.Calibrate(ideal, main, aux);
    EXPECT_EQ(MeasureScene(withoutSizes), NIMBREL_OK);
    EXPECT_TRUE(withoutSizes.Block() == SceneBlock());
  }
}

TEST(StillDepth, SurvivesALackOfMemoryOrThreads) {
  const TestImage main = ToCameraFormat(Scene().left);
  const TestImage aux = ToCameraFormat(Scene().right);
  const Block& expected = SceneBlock();
  StillCamera camera(kSize);
  for (int n = 0, struck = 1; struck != 0; n += 1 + n / 2) {
    EXPECT_EQ(ZEB_PXDM_Reset_Front(camera.handle()), NIMBREL_OK);
    int32_t status = 0;
    {
      const test::FailNth fault(test::Resource::kPlatformMemory, n);
      status = camera.Measure(main, aux);
      struck = fault.struck() ? 1 : 0;
    }
    EXPECT_TRUE(status == NIMBREL_OK ? camera.Block() == expected
                                     : status == NIMBREL_NO_MEMORY && struck != 0)
        << "allocation " << n << ", status " << status;
  }
  const test::FailNth fault(test::Resource::kThread, 0);
  EXPECT_EQ(camera.Measure(main, aux), NIMBREL_OK);
  EXPECT_TRUE(fault.struck() && camera.Block() == expected);
}

// Each as orientation, left, top, right, bottom.
std::vector<std::array<int, 5>> FacesOf(const Block& block) {
  if (block.empty()) return {};
  const Block record = RecordOf(block);
  const int count = LoadAt<int>(record, 12);
  std::vector<std::array<int, 5>> faces;
  for (int i = 0; i < count; ++i) faces.push_back(LoadAt<std::array<int, 5>>(record, 16 + 20 * i));
  return faces;
}

// The portrait, turned by `tilt` degrees about the face, as a rectified pair: the astronaut 2.5 %
// of the width nearer than the rest.
test::StereoScene PortraitPair(double tilt = 0) {
  cv::Mat3b left = test::Portrait();
  if (left.empty()) return {};
  if (tilt != 0) {
    const cv::Point2f face(test::kPortraitFaceCentre.x, test::kPortraitFaceCentre.y);
    cv::warpAffine(left.clone(), left, cv::getRotationMatrix2D(face, tilt, 1.0), left.size(),
                   cv::INTER_LINEAR, cv::BORDER_REFLECT);
  }
  test::StereoScene pair{left, cv::Mat3b(), cv::Mat1f(left.size(), 0.003f * left.cols)};
  cv::ellipse(pair.disparity, {240, 330}, {190, 330}, 0, 0, 360, 0.028 * left.cols, cv::FILLED);
  cv::Mat1f x(left.size()), y(left.size());
  for (int r = 0; r < left.rows; ++r) {
    for (int c = 0; c < left.cols; ++c) {
      x(r, c) = c + pair.disparity(r, c);
      y(r, c) = r;
    }
  }
  cv::remap(left, pair.right, x, y, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return pair;
}

// The detector's faces as the block stores them.
std::vector<std::array<int, 5>> AsStored(const FaceList& faces) {
  std::vector<std::array<int, 5>> stored;
  for (const Face& f : faces) {
    stored.push_back(
        {face::FoldFaceCode(f.code), f.box.left, f.box.top, f.box.right, f.box.bottom});
  }
  return stored;
}

// The detector's own answer for the main picture, as the block stores faces.
std::vector<std::array<int, 5>> DetectorFacesOf(const ImageRecord& main) {
  face::FaceDetectorPtr detector;
  EXPECT_EQ(face::FaceDetect_Init(kDefaultHeap, detector, face::kModeAllTurns, 16, 5), Status::kOk);
  FaceList faces;
  EXPECT_EQ(face::FaceDetect_Detect(*detector, &main, faces), Status::kOk);
  return AsStored(faces);
}

TEST(StillFaces, TheFacesOfTheMainPictureAreStoredWithTheMap) {
  // A tilted face is found by a model of its own, whose code the stored block folds into the four.
  for (const auto& [degree, tilt] : {std::pair{0, 0.0}, {90, 0.0}, {0, 30.0}}) {
    SCOPED_TRACE(testing::Message() << degree << ", " << tilt);
    const test::StereoScene pair = PortraitPair(tilt);
    ASSERT_FALSE(pair.left.empty());
    // Turned back, the main picture is the left one; the map lies over it as it was taken.
    const int back = (360 - degree) % 360;
    const TestImage main = ToCameraFormat(test::Turned(pair.left, back));
    const TestImage aux = ToCameraFormat(test::Turned(pair.right, back));
    StillCamera camera(main.size());
    ASSERT_EQ(camera.Measure(main, aux, degree, /*findFaces=*/true), NIMBREL_OK);
    const std::vector<std::array<int, 5>> expected = DetectorFacesOf(main);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(FacesOf(camera.Block()), expected);
    for (const auto& face : FacesOf(camera.Block()))
      EXPECT_THAT(face[0], testing::AllOf(testing::Ge(1), testing::Le(4)));

    ASSERT_EQ(camera.Measure(main, aux, degree, /*findFaces=*/false), NIMBREL_OK);
    EXPECT_TRUE(FacesOf(camera.Block()).empty());
  }
}

// A detection that runs out of memory finds no faces at all, rather than the few it held by then,
// and the shot goes on without them. Once the handle has seen these pictures, a shot's first
// requests are the detection's, so a detector of its own, refused the same request, tells what
// the detection then found and whether it failed.
TEST(StillFaces, ADetectionCutShortStoresNoFaces) {
  const test::StereoScene pair = PortraitPair();
  ASSERT_FALSE(pair.left.empty());
  const TestImage main = ToCameraFormat(pair.left);
  const TestImage aux = ToCameraFormat(pair.right);
  face::FaceDetectorPtr detector;
  ASSERT_EQ(face::FaceDetect_Init(kDefaultHeap, detector, face::kModeAllTurns, 16, 5), Status::kOk);
  const ImageRecord& picture = main;
  const auto detect = [&](FaceList& faces) {
    return face::FaceDetect_Detect(*detector, &picture, faces);
  };
  FaceList all;
  ASSERT_EQ(detect(all), Status::kOk);
  StillCamera camera(main.size());
  ASSERT_EQ(camera.Measure(main, aux, 0, /*findFaces=*/true), NIMBREL_OK);
  ASSERT_EQ(FacesOf(camera.Block()), AsStored(all));
  // The search keeps its working storage in the library's own allocations.
  int partial = 0;
  for (int n = 0, struck = 1; struck != 0; n += 1 + n / 8) {
    FaceList found;
    Status status = Status::kOk;
    {
      const test::FailNth fault(test::Resource::kOperatorNew, n);
      status = detect(found);
      struck = fault.struck() ? 1 : 0;
    }
    int32_t shot = 0;
    {
      const test::FailNth fault(test::Resource::kOperatorNew, n);
      shot = camera.Measure(main, aux, 0, /*findFaces=*/true);
    }
    if (struck == 0) break;
    ASSERT_EQ(shot, NIMBREL_OK) << "request " << n;
    const auto expected = status == Status::kOk ? AsStored(found) : AsStored({});
    EXPECT_EQ(FacesOf(camera.Block()), expected) << "request " << n;
    partial += status != Status::kOk && !found.empty() ? 1 : 0;
  }
  // Some of those detections were cut short after they had found a face.
  EXPECT_GT(partial, 0);
}

TEST(StillBlock, HasItsStoredLayout) {
  StillCamera camera(kSize);
  ASSERT_EQ(MeasureScene(camera), NIMBREL_OK);
  constexpr uint32_t kRecordSize = 16 + kSize.area();
  int32_t size = 0;
  ASSERT_EQ(ZEB_PXDM_GetDisparityDataSize_Front(camera.handle(), &size), NIMBREL_OK);
  ASSERT_EQ(size, kRecordSize + 7460);
  Block block(size, test::kUnwritten);
  ASSERT_EQ(ZEB_PXDM_GetDisparityData_Front(camera.handle(), block.data()), NIMBREL_OK);

  EXPECT_THAT((LoadAt<std::array<uint32_t, 8>>(block, 0)),
              testing::ElementsAre(0x44504D50, 2 | 100 << 16, 1, size, kRecordSize, 1056, 0, 0));
  EXPECT_THAT(ConstBytes(block).subspan(32, 1024), testing::Each(0x80));
  std::array<uint8_t, 128> pattern{};
  std::iota(pattern.begin(), pattern.end(), 0);
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(LoadAt<decltype(pattern)>(block, 2080 + 1152 * i), pattern);
  EXPECT_EQ(LoadAt<uint32_t>(block, size - 4), 0xA5A5A500);
}

TEST(StillBlock, FlipsThereAndBack) {
  StillCamera later(NIMBREL_MODE_RENDER);
  for (const int direction : {NIMBREL_FLIP_UPSIDE_DOWN, NIMBREL_FLIP_LEFT_RIGHT}) {
    Block block = SceneBlock();
    cv::Mat expected;
    cv::flip(MapOf(block), expected, direction);
    ASSERT_EQ(later.Flip(block, direction), NIMBREL_OK);
    EXPECT_TRUE(Near(MapOf(block), expected));
    ASSERT_EQ(later.Flip(block, direction), NIMBREL_OK);
    EXPECT_EQ(later.Flip(block, 2), NIMBREL_INVALID_ARGUMENT);
    const test::FailNth fault(test::Resource::kPlatformMemory, 0);
    EXPECT_EQ(later.Flip(block, direction), NIMBREL_FAILED);
    EXPECT_TRUE(block == SceneBlock());
  }
  Block bareRecord = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 8, 9};
  EXPECT_EQ(later.Flip(bareRecord, NIMBREL_FLIP_LEFT_RIGHT), NIMBREL_OK);
  EXPECT_EQ(bareRecord.back(), 8);
}

TEST(StillBlock, DamagedOnesAreRefusedAndLeftAlone) {
  const auto withWord = [](size_t offset, uint32_t value) {
    Block block = SceneBlock();
    StoreAt(block, offset, value);
    return block;
  };
  const auto cutTo = [](size_t size) { return Block(SceneBlock().data(), &SceneBlock()[size]); };
  const Block damaged[] = {
      cutTo(3),
      cutTo(31),
      cutTo(SceneBlock().size() - 1),  // Readable, but no room to write it back.
      cutTo(SceneBlock().size() - 5),
      withWord(16, 51199),  // The record's size.
      withWord(16, 60000),
      withWord(16, 0xFFFFFFF0),
      withWord(20, 31),  // Its offset.
      withWord(20, 0xFFFFF000),
      withWord(1056 + 4, 100000),  // Height.
      withWord(1056 + 12, 17),     // Faces.
  };
  StillCamera later(NIMBREL_MODE_RENDER);
  for (const Block& original : damaged) {
    Block block = original;
    EXPECT_EQ(later.Flip(block, NIMBREL_FLIP_LEFT_RIGHT), NIMBREL_BAD_STATE) << &original - damaged;
    EXPECT_TRUE(block == original);
  }
}

TEST(StillHandle, ChecksItsArguments) {
  StillCamera camera;
  PxdmHandle* const valid = camera.handle();
  PxdmHandle* handle = valid;
  int32_t word = 0;
  const OclKernel kernel = {&word, 4};
  const OclKernel emptyKernels[] = {{&word, 0}, {nullptr, 4}};
  const StillCamera::Curve curve{};
  for (const int32_t status : {
           ZEB_PXDM_Init_Front(nullptr, NIMBREL_MODE_MEASURE),
           ZEB_PXDM_Init_Front(&handle, 3),
           ZEB_PXDM_GetDefaultParam_Front(nullptr),
           ZEB_PXDM_SetCameraImageInfo_Front(valid, nullptr),
           ZEB_PXDM_SetCaliData_Front(valid, nullptr),
           ZEB_PXDM_SetDistortionCoef_Front(valid, curve.data(), nullptr),
           ZEB_PXDM_CalcDisparityData_Front(valid, nullptr, nullptr, nullptr),
           ZEB_PXDM_GetDisparityDataSize_Front(nullptr, &word),
           ZEB_PXDM_GetDisparityData_Front(valid, nullptr),
           ZEB_PXDM_FlipDisparityData_Front(valid, nullptr, 100, 0),
           ZEB_PXDM_Reset_Front(nullptr),
           ZEB_PXDM_SetOCLKernel_Front(nullptr, &kernel),
           ZEB_PXDM_SetOCLKernel_Front(valid, &emptyKernels[0]),
           ZEB_PXDM_SetOCLKernel_Front(valid, &emptyKernels[1]),
       }) {
    EXPECT_EQ(status, NIMBREL_INVALID_ARGUMENT);
  }
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(ZEB_PXDM_Uninit_Front(&handle), NIMBREL_OK);
  EXPECT_EQ(ZEB_PXDM_Uninit_Front(nullptr), NIMBREL_OK);
  EXPECT_EQ(ZEB_PXDM_SetOCLKernel_Front(valid, &kernel), NIMBREL_FAILED);
  EXPECT_EQ(ZEB_PXDM_FlipDisparityData_Front(valid, &word, -1, 0), NIMBREL_BAD_STATE);
}

}  // namespace
}  // namespace nimbrel
