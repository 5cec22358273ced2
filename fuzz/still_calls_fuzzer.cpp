// A drawn sequence of calls on one still-picture handle, as an application might make them: drawn
// sizes, pitches, formats, degrees, focus points and face requests on exactly sized buffers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace nimbrel::fuzz {
namespace {

// The numbers run from 0 without gaps, because the main loop draws one from 0 to kLastCall and
// switches on it. Saved inputs hold these numbers, so inserting or reordering entries changes what
// those inputs call; a new last entry also has to become kLastCall.
enum Call : int {
  kSetCameraImageInfo,
  kSetCaliData,
  kSetDistortionCoef,
  kCalcDisparityData,
  kGetDisparityData,
  kFlip,
  kProcess,
  kReset,
  kSetOclKernel,
  kReinit,
  kLastCall = kReinit
};

// Draws takes its byte count and its modulus from the range, so another limit here makes stored
// inputs read as other sizes. The seeds have to be written anew after a change.
constexpr int kLongestSide = 320;
// A shot takes a hundred times longer than any other call; past this many in one input, a run
// learns little from another.
constexpr int kMostShots = 2;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// What the calls of one input hand on to each other. The block stays empty until a
// GetDisparityData succeeds, and flipping or rendering before that passes a length of 0.
struct Session {
  PxdmHandle* handle = nullptr;
  Size size;  // Of the scene's pictures.
  Scene scene;
  std::vector<uint8_t> block;  // The last one that the handle gave.
  int shots = 0;
};

// Relies on the status codes being consecutive, with NIMBREL_OK the lowest and NIMBREL_BAD_STATE
// the highest.
bool IsStatus(int32_t status) { return status >= NIMBREL_OK && status <= NIMBREL_BAD_STATE; }

// Another format is passed through, so only these leave the destination alone.
bool Refused(int32_t status) { return status == NIMBREL_INVALID_ARGUMENT; }

// An ended input draws false and so keeps the usual size. Free sizes start at -1, which brings in
// negative and empty pictures.
Size DrawPictureSize(Draws& draw, Size usual) {
  return draw.Bool() ? DrawSize(draw, kLongestSide) : usual;
}

// The list is built before the choice is made, so the two bytes of the number are consumed even
// when another entry is picked. A raw 2160 becomes 160 and, divided by 16, 10.0; the number spans
// -125 to 125.
float DrawNumber(Draws& draw) {
  return draw.PickOne<float>(
      {0.0f, static_cast<float>(draw.Int(-2000, 2000)) / 16, -1.0f, 1e30f, kNaN, kInfinity, 10.0f});
}

void SetCameraImageInfo(Draws& draw, Session& session) {
  const Size main = DrawPictureSize(draw, session.size);
  const Size aux = DrawPictureSize(draw, session.size);
  const CameraImageInfo info = {main.width, main.height, aux.width, aux.height};
  // Sizes are accepted as they come, even -1 or 0, so no other status is allowed.
  NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_SetCameraImageInfo_Front(session.handle, &info) == NIMBREL_OK);
}

void SetCaliData(Draws& draw, Session& session) {
  const bool longForm = draw.Bool();
  geometry::CalibrationRecord<double> record =
      IdealCalibration(DrawPictureSize(draw, session.size));
  auto numbers = std::bit_cast<std::array<double, 32>>(record);
  for (int changes = draw.Small(0, 3); changes > 0; --changes) {
    // The right side of an assignment is evaluated first, so the input holds the value's bytes
    // before the index. Two changes may hit the same number.
    numbers[draw.Small(0, 31)] = DrawNumber(draw);
  }
  record = std::bit_cast<geometry::CalibrationRecord<double>>(numbers);
  std::vector<uint8_t> blob = longForm ? LongBlob(record) : ShortBlob(record);
  // The short form has 512 bytes but the size passed below may claim up to 2048; the zeros added
  // here keep such a claim inside the buffer.
  blob.resize(2048);
  const std::vector<uint8_t> before = blob;
  const auto size =
      static_cast<int32_t>(draw.PickOne<int64_t>({longForm ? 2048 : 512, draw.Int(-1, 2048)}));
  const CaliBlob cali = {blob.data(), size};
  const int32_t status =
      Traced("PXDM_SetCaliData", ZEB_PXDM_SetCaliData_Front(session.handle, &cali));
  NIMBREL_FUZZ_REQUIRE(IsStatus(status) && blob == before);
}

// Each curve is all zeros or has values from -6 to 6 in steps of 0.01, and one entry may then be
// replaced by an extreme number. NaN and infinity must be accepted too.
void SetDistortionCoef(Draws& draw, Session& session) {
  std::array<std::array<float, 11>, 2> curves{};
  for (auto& curve : curves) {
    if (draw.Bool()) {
      for (float& value : curve) value = static_cast<float>(draw.Int(-600, 600)) / 100;
    }
    if (draw.Bool()) curve[draw.Small(0, 10)] = DrawNumber(draw);
  }
  NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_SetDistortionCoef_Front(session.handle, curves[0].data(),
                                                        curves[1].data()) == NIMBREL_OK);
}

Picture DrawCameraPicture(Draws& draw, const Session& session, uint32_t format, int view) {
  Picture picture = Picture::Draw(draw, format, DrawPictureSize(draw, session.size));
  picture.Show(session.scene, view);
  // An ended input draws 0 and thus loses plane 0, which is why the seeds write a 1 here. Only the
  // record's pointer is cleared; the memory stays, so Snapshot and Matches keep working.
  if (draw.Small(0, 15) == 0) picture.NullPlane(draw.Small(0, 1));
  return picture;
}

void CalcDisparityData(Draws& draw, Session& session) {
  const uint32_t format = draw.PickOne<uint32_t>(
      {TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_YV12, TD_COLOR_FMT_GRAY});
  const Picture main = DrawCameraPicture(draw, session, format, 0);
  // The format's byte comes before the auxiliary picture's own draws, as it is an argument. One
  // value in eight forces NV12, which differs from the main picture's format unless that is NV12
  // as well.
  const Picture aux =
      DrawCameraPicture(draw, session, draw.Small(0, 7) == 0 ? TD_COLOR_FMT_NV12 : format, 1);
  std::array<FaceRect, 5> boxes{};
  std::array<int32_t, 5> codes{};
  DisparityRequest request{};
  request.degree =
      static_cast<int32_t>(draw.PickOne<int64_t>({0, 90, 180, 270, draw.Int(-400, 400)}));
  request.fieldOfView =
      draw.PickOne<float>({60.0f, static_cast<float>(draw.Int(1, 180)), 0.0f, -1.0f, kNaN});
  // Counts of 6 and 7 exceed the five entries of the arrays, so code that went by the count would
  // run past their end.
  request.faceCount = draw.Small(-1, 7);
  if (draw.Bool()) {  // Reserved fields, which must be ignored.
    request.faceBoxes = boxes.data();
    request.faceCodes = codes.data();
  }
  const auto mainBefore = main.Snapshot();
  const auto auxBefore = aux.Snapshot();
  const int32_t status = Traced("PXDM_CalcDisparityData", ZEB_PXDM_CalcDisparityData_Front(
                                                              session.handle, main, aux, &request));
  // NIMBREL_FAILED is a valid code elsewhere, but a shot has to give a more specific reason.
  NIMBREL_FUZZ_REQUIRE(IsStatus(status) && status != NIMBREL_FAILED);
  NIMBREL_FUZZ_REQUIRE(main.Matches(mainBefore) && aux.Matches(auxBefore));
}

void GetDisparityData(Session& session) {
  int32_t size = -1;
  NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_GetDisparityDataSize_Front(session.handle, &size) == NIMBREL_OK);
  NIMBREL_FUZZ_REQUIRE(size >= 0);
  // The buffer has exactly the reported size, so the address sanitizer sees a write past it, and
  // the guard bytes show whether a failed call wrote inside it. A size of 0 gives an empty vector,
  // which passes the check below.
  std::vector<uint8_t> block(static_cast<size_t>(size), kGuard);
  const int32_t status = Traced("PXDM_GetDisparityData",
                                ZEB_PXDM_GetDisparityData_Front(session.handle, block.data()));
  NIMBREL_FUZZ_REQUIRE(IsStatus(status));
  if (status == NIMBREL_OK) {
    session.block = std::move(block);
  } else {
    NIMBREL_FUZZ_REQUIRE(
        std::all_of(block.begin(), block.end(), [](uint8_t b) { return b == kGuard; }));
  }
}

void Flip(Draws& draw, Session& session) {
  std::vector<uint8_t> block = session.block;
  // One byte at least gives a non-null pointer when there is no block yet; the call is still told
  // the real length, 0.
  block.resize(std::max<size_t>(block.size(), 1));
  const std::vector<uint8_t> before = block;
  const auto direction = static_cast<int32_t>(draw.Int(-1, 2));
  const int32_t status = Traced(
      "PXDM_FlipDisparityData",
      ZEB_PXDM_FlipDisparityData_Front(session.handle, block.data(),
                                       static_cast<int32_t>(session.block.size()), direction));
  NIMBREL_FUZZ_REQUIRE(IsStatus(status));
  // Drawn before the status is looked at, so the number of bytes consumed does not depend on what
  // the library returned.
  const bool keep = draw.Bool();
  if (status != NIMBREL_OK) NIMBREL_FUZZ_REQUIRE(block == before);
  // A kept flip is what later Process and Flip calls work on.
  if (status == NIMBREL_OK && keep) session.block = block;
}

void Process(Draws& draw, Session& session) {
  const uint32_t format =
      draw.PickOne<uint32_t>({TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_BGR24,
                              TD_COLOR_FMT_RGB24, TD_COLOR_FMT_I420});
  Picture src = DrawCameraPicture(draw, session, format, 0);
  const bool inPlace = draw.Bool();
  const uint32_t dstFormat = draw.Bool() ? format : TD_COLOR_FMT_NV12;
  const Size dstSize = DrawPictureSize(draw, {src.record().width, src.record().height});
  // Drawn even when the source is its own target, so that the input is read the same way in both
  // cases.
  Picture dst = Picture::Draw(draw, dstFormat, dstSize);
  const Picture& target = inPlace ? src : dst;
  std::vector<uint8_t> block = session.block;
  block.resize(std::max<size_t>(block.size(), 1));
  const std::vector<uint8_t> blockBefore = block;

  // Further rounds reuse the same block and buffers with a new focus, so state kept in the handle
  // between renderings comes into play.
  for (int round = draw.Small(1, 3); round > 0; --round) {
    const FocusParam focus = {draw.Small(-50, 250), draw.Small(-50, 250), draw.Small(-10, 110)};
    const auto srcBefore = src.Snapshot();
    const auto dstBefore = target.Snapshot();
    const int32_t status =
        Traced("PXDM_Process", ZEB_PXDM_Process_Front(session.handle, block.data(),
                                                      static_cast<int32_t>(session.block.size()),
                                                      src, &focus, target));
    NIMBREL_FUZZ_REQUIRE(IsStatus(status));
    NIMBREL_FUZZ_REQUIRE(block == blockBefore);
    NIMBREL_FUZZ_REQUIRE(inPlace || src.Matches(srcBefore));
    NIMBREL_FUZZ_REQUIRE(target.PaddingIntact());
    // Holds in place as well: a refused call must leave the source's pixels as they were.
    if (Refused(status)) NIMBREL_FUZZ_REQUIRE(target.Matches(dstBefore));
    // The result has replaced the source picture, so the scene is drawn again for the next round.
    if (inPlace && status == NIMBREL_OK) src.Show(session.scene, 0);
  }
}

// The claimed size is at most 4, the length of the array. Success is not among the accepted
// results, whatever the arguments.
void SetOclKernel(Draws& draw, Session& session) {
  const uint8_t program[4] = {1, 2, 3, 4};
  const OclKernel kernel = {draw.Bool() ? program : nullptr, draw.Small(-1, 4)};
  const int32_t status =
      Traced("PXDM_SetOCLKernel", ZEB_PXDM_SetOCLKernel_Front(session.handle, &kernel));
  NIMBREL_FUZZ_REQUIRE(status == NIMBREL_FAILED || status == NIMBREL_INVALID_ARGUMENT);
}

int32_t DrawMode(Draws& draw) {
  return static_cast<int32_t>(
      draw.PickOne<int64_t>({NIMBREL_MODE_MEASURE, NIMBREL_MODE_RENDER, draw.Int(-2, 4)}));
}

// Success and a non-null handle must go together, and both depend on the mode alone. On false
// there is nothing to release, so callers may simply return.
bool Init(Session& session, int32_t mode) {
  const int32_t status = Traced("PXDM_Init", ZEB_PXDM_Init_Front(&session.handle, mode));
  const bool known = mode == NIMBREL_MODE_MEASURE || mode == NIMBREL_MODE_RENDER;
  NIMBREL_FUZZ_REQUIRE(status == (known ? NIMBREL_OK : NIMBREL_INVALID_ARGUMENT));
  NIMBREL_FUZZ_REQUIRE((session.handle != nullptr) == known);
  return known;
}

// Seeds: the calibrated shot of an application, with its block rendered and flipped, in the
// orientations and forms of pictures that get furthest into the pipelines.
std::vector<uint8_t> Seed(Size size, uint32_t formatIndex, int degreeIndex, int faces, bool padded,
                          int cell = 3, int nearShift = 6) {
  // From here on the values must follow the order, ranges and count of the draws in the functions
  // above; one value too many or too few shifts all that follow. PickOne lists with a drawn entry
  // take two values, first the number, then the index: here 0 is the unused number and index 0
  // picks measuring.
  SeedWriter seed;
  seed.Int(0, -2, 4).Int(0, 0, 2);  // Measuring.
  seed.Int(size.width, 2, kLongestSide).Int(size.height, 2, kLongestSide);
  seed.Int(11, 0, UINT32_MAX).Int(cell, 1, 8).Int(1, 0, 4).Int(nearShift, 0, 12);
  const auto picture = [&](int planes) {
    seed.Bool(false);  // The session's size.
    for (int p = 0; p < planes; ++p) {
      if (padded) {
        // Choice 2 of Picture::Draw adds padding: 3 bytes a row on plane 0 and 5 on plane 1.
        seed.Int(2, 0, 3).Int(3 + 2 * p, 1, 37);
      } else {
        seed.Int(p, 0, 3);  // An exact pitch, then a pitch of 0.
      }
    }
    seed.Int(1, 0, 15);
  };
  seed.Int(kSetCameraImageInfo, 0, kLastCall).Bool(false).Bool(false);
  // Short form, the session's size, no changed numbers; the 0 is the unused free size, and the
  // index after it picks 512.
  seed.Int(kSetCaliData, 0, kLastCall).Bool(false).Bool(false).Int(0, 0, 3).Int(0, -1, 2048);
  seed.Int(0, 0, 1);
  seed.Int(kCalcDisparityData, 0, kLastCall).Int(formatIndex, 0, 3);
  picture(2);
  // Not 0, so the auxiliary picture keeps the main one's format.
  seed.Int(1, 0, 7);
  picture(2);
  // Degree index 1 gives 90 and 2 gives 180, and field of view index 0 gives 60; the 0 and the 1
  // before these indexes are the unused free numbers.
  seed.Int(0, -400, 400).Int(degreeIndex, 0, 4).Int(1, 1, 180).Int(0, 0, 4).Int(faces, -1, 7);
  seed.Bool(false);
  seed.Int(kGetDisparityData, 0, kLastCall);
  // The format lists of CalcDisparityData and Process agree only at indexes 0 and 1, NV21 and
  // NV12; from 2 on, the same index means another format here.
  seed.Int(kProcess, 0, kLastCall).Int(formatIndex, 0, 4);
  picture(formatIndex < 2 ? 2 : 1);
  // A separate target with the source's format and size, then an exact pitch for each of its
  // planes.
  seed.Bool(false).Bool(true).Bool(false);
  for (int p = 0; p < (formatIndex < 2 ? 2 : 1); ++p) seed.Int(0, 0, 3);
  seed.Int(2, 1, 3);
  seed.Int(size.width / 2, -50, 250).Int(size.height / 2, -50, 250).Int(90, -10, 110);
  seed.Int(size.width / 4, -50, 250).Int(size.height / 4, -50, 250).Int(60, -10, 110);
  seed.Int(kFlip, 0, kLastCall).Int(1, -1, 2).Bool(true);
  // Renders the flipped block, this time in place and for one round, with the focus near the lower
  // left corner: x 3 and, for a height of 208, y 205.
  seed.Int(kProcess, 0, kLastCall).Int(0, 0, 4);
  picture(2);
  seed.Bool(true).Bool(true).Bool(false).Int(0, 0, 3).Int(0, 0, 3).Int(1, 1, 3);
  seed.Int(3, -50, 250).Int(size.height - 3, -50, 250).Int(100, -10, 110);
  return seed.bytes();
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Only the last one has a map large enough for a block.
  WriteSeedsIfAsked({Seed({96, 80}, 0, 0, 1, true, 2, 6), Seed({160, 128}, 1, 0, 0, false, 4, 8),
                     Seed({120, 160}, 0, 1, 1, true, 2, 6), Seed({200, 150}, 1, 2, 2, true, 3, 5),
                     Seed({256, 208}, 0, 0, 1, true, 4, 6)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  constexpr int kMostCalls = 16;
  Draws draw(bytes, length);
  Session session;
  if (!Init(session, DrawMode(draw))) return 0;
  session.size = {draw.Small(2, kLongestSide), draw.Small(2, kLongestSide)};
  session.scene = Scene::Draw(draw);

  // A call that begins with too few bytes left still runs, with the lowest values for the rest.
  for (int calls = 0; calls < kMostCalls && !draw.empty(); ++calls) {
    switch (draw.Small(0, kLastCall)) {
      case kSetCameraImageInfo:
        SetCameraImageInfo(draw, session);
        break;
      case kSetCaliData:
        SetCaliData(draw, session);
        break;
      case kSetDistortionCoef:
        SetDistortionCoef(draw, session);
        break;
      case kCalcDisparityData:
        // A shot past the limit is skipped without consuming its draws, so the bytes meant for it
        // are read as further calls. The count covers the whole input; kReset and kReinit do not
        // clear it.
        if (++session.shots <= kMostShots) CalcDisparityData(draw, session);
        break;
      case kGetDisparityData:
        GetDisparityData(session);
        break;
      case kFlip:
        Flip(draw, session);
        break;
      case kProcess:
        Process(draw, session);
        break;
      case kReset:
        NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_Reset_Front(session.handle) == NIMBREL_OK);
        break;
      case kSetOclKernel:
        SetOclKernel(draw, session);
        break;
      case kReinit:
        // Only the handle is replaced. The session keeps its size, scene and block, so a block
        // from the old handle may be given to the new one, perhaps in another mode.
        ZEB_PXDM_Uninit_Front(&session.handle);
        NIMBREL_FUZZ_REQUIRE(session.handle == nullptr);
        if (!Init(session, DrawMode(draw))) return 0;
        break;
    }
  }
  ZEB_PXDM_Uninit_Front(&session.handle);
  return 0;
}
