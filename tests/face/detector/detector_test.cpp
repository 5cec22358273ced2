// The detector's entry points, with models made here: one that accepts every window and one that
// accepts none. They drive every stage of the search without the trained tables.
#include <array>
#include <vector>

#include <gmock/gmock.h>
#include <opencv2/imgproc.hpp>

#include "face/cascade/pixel_cascade.h"
#include "face/cascade/table_format.h"
#include "face/detector/face_detect.h"
#include "support/planes.h"
#include "support/scenes.h"

namespace nimbrel::face {
namespace {

// Runs the detector's entry points on small made-up pictures and checks the status, the number of
// faces and their boxes. Make builds a detector from tables encoded here, which FaceDetect_Init
// obtains through a callback that is given a model. SkinPicture supplies BGR pixels, and
// ToCameraFormat turns them into the record that a detection reads. Since the models' answer is
// known beforehand, an empty result from the accepting ones must come from the rest of the search.
constexpr std::array kFormats = {TD_COLOR_FMT_BGR24,         TD_COLOR_FMT_YUYV, TD_COLOR_FMT_I420,
                                 TD_COLOR_FMT_YUV422_PLANAR, TD_COLOR_FMT_NV12, TD_COLOR_FMT_NV21,
                                 TD_COLOR_FMT_NV16};

// One stage of one classifier whose sum is 0, against a threshold that it passes or not.
std::vector<uint8_t> PixelTable(bool accept, bool child) {
  // The thresholds -1 and 1 lie on either side of the sum 0, so the outcome does not depend on how
  // a tie between sum and threshold is decided.
  FacePixelClassifier classifier;
  classifier.points[0] = FacePointCode(4, 5, 0);
  classifier.points[1] = FacePointCode(12, 5, 1);
  classifier.q1 = 1000;
  return FacePixelTable_Encode(1, {{accept ? -1 : 1, {classifier}}}, child);
}

std::vector<uint8_t> RectTable(bool accept, bool child) {
  FaceRectClassifier classifier;
  classifier.words = {{{4, 4, 8, 6}, {4, 4, 4, 6}, {}}};
  classifier.q1 = 1000;
  return FaceRectTable_Encode(2, {{accept ? -1 : 1, {classifier}}}, child);
}

// The callback receives a model and nothing else, so the choice between accepting and refusing
// travels as a template argument. Each instantiation keeps its own static tables, built on the
// first call; the returned spans therefore stay valid after the function returns.
template <bool kAccept>
std::span<const uint8_t> Tables(FaceModel model) {
  static const std::array<std::vector<uint8_t>, kFaceModelCount> tables = [] {
    std::array<std::vector<uint8_t>, kFaceModelCount> all;
    for (int m = 0; m < kFaceModelCount; ++m) {
      const auto which = static_cast<FaceModel>(m);
      // A model that is its own parent is a root; any other is encoded as a child.
      const bool child = FaceModel_Parent(which) != which;
      all[m] = FaceModel_IsRect(which) ? RectTable(kAccept, child) : PixelTable(kAccept, child);
    }
    return all;
  }();
  // The loop above filled the array in the order of the enum's values, so the value is the index.
  return tables[static_cast<int>(model)];
}

// An empty table for every model, to make loading fail although the other arguments are
// acceptable.
std::span<const uint8_t> Broken(FaceModel) { return {}; }

// Uses EXPECT_EQ because ASSERT_EQ returns without a value and so cannot stand in a function that
// returns the detector.
FaceDetectorPtr Make(bool accept, int maxFaces = 5) {
  FaceDetectorPtr detector;
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, kModeAllTurns, 16, maxFaces,
                            accept ? Tables<true> : Tables<false>),
            Status::kOk);
  return detector;
}

// Skin chroma with some texture, so that windows are neither flat nor masked out.
cv::Mat3b SkinPicture(Size size) {
  cv::Mat3b ycrcb(size.height, size.width);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      // Luma runs from 90 to 149 while Cr and Cb stay fixed: pixel (1, 0) gets 97, and (8, 1) gets
      // 90 + 69 % 60 = 99. Texture thus comes from luma alone and leaves the skin chroma even.
      ycrcb(y, x) = cv::Vec3b(static_cast<uint8_t>(90 + (x * 7 + y * 13) % 60), 151, 110);
    }
  }
  cv::Mat3b bgr;
  cv::cvtColor(ycrcb, bgr, cv::COLOR_YCrCb2BGR);
  return bgr;
}

TEST(FaceDetectTest, InitRefusesWhatItCannotServe) {
  FaceDetectorPtr detector;
  // The face limit must lie between 1 and FaceList::kCapacity; this call and the next step just
  // outside either end.
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, 8, 16, 0, Tables<true>),
            Status::kInvalidArgument);
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, 8, 16, FaceList::kCapacity + 1, Tables<true>),
            Status::kInvalidArgument);
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, 8, 26, 5, Tables<true>),
            Status::kInvalidArgument);  // Its levels would not fit the sums.
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, 8, 16, 5, Broken), Status::kFailed);
  // The same pointer went through all four refusals, so none of them may leave a detector behind.
  EXPECT_EQ(detector, nullptr);
  // Another mode counts as mode 2, a small scale as 2.
  EXPECT_EQ(FaceDetect_Init(kDefaultHeap, detector, 12, 1, 5, Tables<true>), Status::kOk);
  EXPECT_NE(detector, nullptr);
}

// One detector serves every format and size in turn, so what a larger picture leaves in its work
// images must not show in the result for a smaller one. The sizes include odd sides and a flat
// strip 24 pixels high.
TEST(FaceDetectTest, ModelsThatAcceptEverythingGiveFacesInsideEveryPicture) {
  const FaceDetectorPtr detector = Make(true);
  for (const uint32_t format : kFormats) {
    for (const Size size : {Size{61, 45}, Size{40, 40}, Size{160, 24}, Size{30, 26}}) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << format << std::dec << " " << size.width << "x" << size.height);
      const test::TestImage picture = test::ToCameraFormat(SkinPicture(size), format, 0);
      FaceList faces;
      ASSERT_EQ(FaceDetect_Detect(*detector, &picture.record(), faces), Status::kOk);
      EXPECT_GE(faces.size(), 1);
      EXPECT_LE(faces.size(), 5);
      for (const Face& face : faces) {
        EXPECT_THAT(face.code, testing::AllOf(testing::Ge(1), testing::Le(12)));
        EXPECT_LE(0, face.box.left);
        EXPECT_LE(face.box.left, face.box.right);
        // Right and bottom are the last pixels inside the box, hence strictly less than the width
        // and height, while left may equal right.
        EXPECT_LT(face.box.right, size.width);
        EXPECT_LE(0, face.box.top);
        EXPECT_LE(face.box.top, face.box.bottom);
        EXPECT_LT(face.box.bottom, size.height);
      }
    }
  }
}

TEST(FaceDetectTest, AtMostTheLargestCountIsReported) {
  const FaceDetectorPtr detector = Make(true, 1);
  const test::TestImage picture = test::ToCameraFormat(SkinPicture({80, 60}));
  FaceList faces;
  ASSERT_EQ(FaceDetect_Detect(*detector, &picture.record(), faces), Status::kOk);
  EXPECT_EQ(faces.size(), 1);
}

TEST(FaceDetectTest, PicturesThatCannotHoldAFaceGiveNone) {
  const FaceDetectorPtr detector = Make(true);
  struct Case {
    const char* what;
    uint32_t format;
    Size size;
  };
  // These pictures are well formed but not searchable: the answer is kOk with an empty list,
  // unlike the malformed records further down, which give kInvalidArgument.
  const Case cases[] = {
      {"too long", TD_COLOR_FMT_NV21, {702, 100}},
      {"too high", TD_COLOR_FMT_NV21, {100, 702}},
      {"grey only", TD_COLOR_FMT_GRAY, {120, 90}},
      {"another format", TD_COLOR_FMT_YV12, {120, 90}},
  };
  for (const Case& c : cases) {
    const test::TestImage picture = test::ToCameraFormat(SkinPicture(c.size), c.format);
    FaceList faces;
    faces.Add({1, {1, 2, 3, 4}});  // An earlier call's faces do not stay.
    EXPECT_EQ(FaceDetect_Detect(*detector, &picture.record(), faces), Status::kOk) << c.what;
    EXPECT_TRUE(faces.empty()) << c.what;
  }
}

// No window lies on skin, or none has any contrast (the padding of small levels is this grey).
TEST(FaceDetectTest, ABlueOrFlatGreyPictureGivesNone) {
  // The models accept every window, so an empty list shows that the windows were turned away
  // before a model could decide.
  const FaceDetectorPtr detector = Make(true);
  const cv::Mat3b blue(90, 120, cv::Vec3b(220, 60, 40));
  const cv::Mat3b flat(90, 120, cv::Vec3b(128, 128, 128));
  for (const cv::Mat3b& bgr : {blue, flat}) {
    const test::TestImage picture = test::ToCameraFormat(bgr);
    FaceList faces;
    EXPECT_EQ(FaceDetect_Detect(*detector, &picture.record(), faces), Status::kOk);
    EXPECT_TRUE(faces.empty());
  }
}

TEST(FaceDetectTest, ModelsThatAcceptNothingGiveNone) {
  // The picture has skin and texture, and the same kind of picture gives faces with the accepting
  // models; here the refusal by the models is what empties the list.
  const FaceDetectorPtr detector = Make(false);
  const test::TestImage picture = test::ToCameraFormat(SkinPicture({160, 120}));
  FaceList faces;
  EXPECT_EQ(FaceDetect_Detect(*detector, &picture.record(), faces), Status::kOk);
  EXPECT_TRUE(faces.empty());
}

TEST(FaceDetectTest, MalformedPicturesAreRefused) {
  const FaceDetectorPtr detector = Make(true);
  FaceList faces;
  EXPECT_EQ(FaceDetect_Detect(*detector, nullptr, faces), Status::kInvalidArgument);
  const test::TestImage picture = test::ToCameraFormat(SkinPicture({64, 48}));
  // Each copy takes over the plane pointers of picture and spoils one field, so picture has to
  // outlive the copies.
  ImageRecord noChroma = picture.record();
  noChroma.plane[1] = nullptr;
  ImageRecord shortRows = picture.record();
  // One byte less than the 64 pixels of a row need.
  shortRows.pitch[0] = 63;
  ImageRecord empty = picture.record();
  empty.width = 0;
  for (const ImageRecord& bad : {noChroma, shortRows, empty}) {
    EXPECT_EQ(FaceDetect_Detect(*detector, &bad, faces), Status::kInvalidArgument);
    EXPECT_TRUE(faces.empty());
  }
}

TEST(FaceDetectTest, FacesOfAnotherFrameAreCheckedWhereTheyWouldLie) {
  const FaceDetectorPtr detector = Make(true);
  const test::TestImage picture = test::ToCameraFormat(SkinPicture({160, 120}));
  FaceList faces, confirmed;
  faces.Add({1, {5, 20, 34, 49}});  // In a frame of half the size: 10 to 68 here.
  ASSERT_EQ(FaceDetect_VerifyFaces(*detector, &picture.record(), faces, {80, 60}, confirmed),
            Status::kOk);
  // The mirrored place, 91 to 149, comes first, and the models accept it. They accept the first
  // windows of the search, so the box lies near the place, not on it.
  ASSERT_EQ(confirmed.size(), 1);
  const Rect& box = confirmed[0].box;
  // The mirrored place follows from 159 - 68 = 91 and 159 - 10 = 149, with its centre at 120; rows
  // 20 to 49 double to 40 to 98, centred on 69. The unmirrored place is centred on 39, far outside
  // the tolerance of 25, so this also tells which of the two was taken.
  EXPECT_NEAR((box.left + box.right) / 2, 120, 25);
  EXPECT_NEAR((box.top + box.bottom) / 2, 70, 25);
  EXPECT_EQ(confirmed[0].code, 1);

  FaceList unknown;
  // Code 13 is one that FoldFaceCode leaves as it is, outside the four orientations. Such a face
  // is passed over without an error, and the face confirmed by the previous call must be gone from
  // the list.
  unknown.Add({13, {20, 20, 59, 59}});
  EXPECT_EQ(FaceDetect_VerifyFaces(*detector, &picture.record(), unknown, {80, 60}, confirmed),
            Status::kOk);
  EXPECT_TRUE(confirmed.empty());
  FaceList many;
  // The division is integral, (1 + 30) / 2 = 15, so 16 faces are one too many.
  for (int i = 0; i < 16; ++i) many.Add({1, {0, 0, 9, 9}});
  const FaceDetectorPtr single = Make(true, 1);  // Room for (1 + 30) / 2 faces.
  EXPECT_EQ(FaceDetect_VerifyFaces(*single, &picture.record(), many, {80, 60}, confirmed),
            Status::kInvalidArgument);
  // A frame without width gives no scale from its coordinates to the picture's.
  EXPECT_EQ(FaceDetect_VerifyFaces(*detector, &picture.record(), faces, {0, 60}, confirmed),
            Status::kInvalidArgument);
}

TEST(FaceDetectTest, CodesFoldOntoTheFourOrientations) {
  const std::array<int32_t, 14> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // Codes 5 and 12 fold to 1, 6 and 7 to 2, 10 and 11 to 3, 8 and 9 to 4. Values outside 1 to 12
  // come back unchanged, so a caller can still tell them from an orientation.
  const std::array<int32_t, 14> folded = {0, 1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1, 13};
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(FoldFaceCode(codes[i]), folded[i]);
}

}  // namespace
}  // namespace nimbrel::face
