// The face detector on drawn pictures: any format, size and pitches, textured, with the input's own
// bytes painted over the luma. Boxes stay inside the picture, codes are the documented ones, and
// neither the picture nor its record is changed. Faces that one picture gave are then checked
// against another, drawn frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/detector/face_detect.h"
#include "fuzz/fuzz_support.h"

namespace nimbrel::fuzz {
namespace {

// Past the detector's working image of 320 pixels a side, so that some pictures are reduced to it
// and others searched as they are; larger ones only take longer to convert.
constexpr int kLongestSide = 400;
constexpr int kMaxFaces = 5;

face::FaceDetector& Detector() {
  static const face::FaceDetectorPtr detector = [] {
    face::FaceDetectorPtr made;
    NIMBREL_FUZZ_REQUIRE(face::FaceDetect_Init(kDefaultHeap, made, face::kModeAllTurns, 16,
                                               kMaxFaces) == Status::kOk);
    return made;
  }();
  return *detector;
}

// Paints the bytes over the first plane, row by row, leaving the padding alone.
NIMBREL_FUZZ_UNTRACED void Paint(Picture& picture, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  const ImageRecord& record = picture.record();
  const image::PlaneLayout plane = image::LayoutOf(record.format).planes[0];
  const int64_t row = plane.RowBytes(record.width);
  const int64_t pitch = record.pitch[0] >= row ? record.pitch[0] : row;
  auto* pixels = static_cast<uint8_t*>(record.plane[0]);
  size_t next = 0;
  for (int64_t y = 0; y < plane.RowCount(record.height); ++y) {
    for (int64_t x = 0; x < row; ++x) pixels[y * pitch + x] = bytes[next++ % bytes.size()];
  }
}

void ExpectSound(Status status, const FaceList& faces, Size size) {
  NIMBREL_FUZZ_REQUIRE(status == Status::kOk || status == Status::kInvalidArgument ||
                       status == Status::kNoMemory);
  NIMBREL_FUZZ_REQUIRE(faces.size() <= kMaxFaces);
  for (const Face& face : faces) {
    NIMBREL_FUZZ_REQUIRE(face.code >= 1 && face.code <= face::kLastViewCode);
    NIMBREL_FUZZ_REQUIRE(0 <= face.box.left && face.box.left <= face.box.right &&
                         face.box.right < size.width);
    NIMBREL_FUZZ_REQUIRE(0 <= face.box.top && face.box.top <= face.box.bottom &&
                         face.box.bottom < size.height);
  }
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel;
using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<std::vector<uint8_t>> seeds;
  for (const int format : {0, 5, 6}) {  // NV21, YUYV, BGR24
    SeedWriter seed;
    seed.Int(format, 0, 7).Int(160, -1, kLongestSide).Int(120, -1, kLongestSide);
    for (int p = 0; p < 3; ++p) seed.Int(0, 0, 3);  // Packed rows.
    seeds.push_back(seed.bytes());
  }
  WriteSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  Draws draw(bytes, length);
  const auto format = draw.PickOne<uint32_t>(
      {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_I420, TD_COLOR_FMT_YUV422_PLANAR,
       TD_COLOR_FMT_NV16, TD_COLOR_FMT_YUYV, TD_COLOR_FMT_BGR24, TD_COLOR_FMT_GRAY});
  const Size size = DrawSize(draw, kLongestSide);
  Picture picture = Picture::Draw(draw, format, size);
  picture.Show(Scene{}, 0);
  Paint(picture, draw.Bytes(4096));
  if (draw.Small(0, 15) == 15) picture.NullPlane(draw.Small(0, 2));

  const ImageRecord record = picture.record();
  const auto pixels = picture.Snapshot();
  FaceList faces;
  ExpectSound(face::FaceDetect_Detect(Detector(), picture, faces), faces, size);
  NIMBREL_FUZZ_REQUIRE(picture.Matches(pixels) && picture.PaddingIntact());
  NIMBREL_FUZZ_REQUIRE(std::memcmp(&record, &picture.record(), sizeof record) == 0);

  // The same faces, as if found in a frame of another size.
  const Size frame = DrawSize(draw, kLongestSide);
  FaceList confirmed;
  const Status status = face::FaceDetect_VerifyFaces(Detector(), picture, faces, frame, confirmed);
  ExpectSound(status, confirmed, size);
  NIMBREL_FUZZ_REQUIRE(picture.Matches(pixels) && picture.PaddingIntact());
  return 0;
}
