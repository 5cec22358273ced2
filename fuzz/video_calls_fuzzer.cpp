// A drawn sequence of calls on one video handle: set-up in any order, then frames of drawn sizes,
// pitches and formats with drawn focus points, focus rectangles, levels and face lists.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace nimbrel::fuzz {
namespace {

// The main loop draws these values and Seed writes them, so a new order changes what existing
// inputs do. An added call must come before kLastCall is fixed, with kLastCall moved to it, or it
// is never drawn.
enum Call : int {
  kSetCaliData,
  kSetCameraImageInfo,
  kSetImageDegree,
  kSetFocusRect,
  kSetBlurRatioFlag,
  kProcess,
  kSetOclKernel,
  kReinit,
  kLastCall = kReinit
};

constexpr int kLongestSide = 400;
constexpr int kLongestStrip = 16000;  // The longest side that the header allows.
constexpr int kThinnestTaken = 9;     // The shortest side that it allows.
// Above the 16 faces that the engine reads, so that longer lists occur too.
constexpr int kMostFaces = 20;
// Frames in one input, over all its calls: past a session's start, which takes about a dozen
// frames, further ones mostly repeat what came before.
constexpr int kMostFrames = 32;

// The state that one input's calls share. Size and scene outlive a kReinit, and so does the frame
// count, so kMostFrames bounds the whole input and not each handle.
struct Session {
  PxbkHandle* handle = nullptr;
  Size size;
  Scene scene;
  int frames = 0;  // Processed so far.
};

// Mostly the session's size or a small one; now and then a strip as long as a frame may be and
// about as thin, on either side of the narrowest that the engine takes.
Size DrawFrameSize(Draws& draw, Size usual) {
  switch (draw.Small(0, 7)) {
    case 0:
      return usual;
    // The thin side runs from 1 to 16. By the header's rule of 4 pixels per 500 of the longer
    // side, 16 is enough for a length of 2,000, while 2,001 already needs 20 and is refused.
    case 7: {
      const Size strip = {draw.Small(1, kLongestStrip), draw.Small(1, kThinnestTaken + 7)};
      return draw.Bool() ? strip : Size{strip.height, strip.width};
    }
    default:
      return DrawSize(draw, kLongestSide);
  }
}

// Starts from an ideal calibration and spoils up to three of its 32 numbers, so most of the record
// stays plausible. The drawn size need not be the session's.
void SetCaliData(Draws& draw, Session& session) {
  const bool longForm = draw.Bool();
  geometry::CalibrationRecord<double> record = IdealCalibration(DrawFrameSize(draw, session.size));
  auto numbers = std::bit_cast<std::array<double, 32>>(record);
  for (int changes = draw.Small(0, 3); changes > 0; --changes) {
    // The right side of an assignment is evaluated first, so the input holds the value before the
    // index. Values run from -500 to 500 in steps of an eighth: a draw of -3 gives -0.375. They
    // are finite, but may put a focal length at or below the 10 pixels that are refused.
    numbers[draw.Small(0, 31)] = static_cast<double>(draw.Int(-4000, 4000)) / 8;
  }
  record = std::bit_cast<geometry::CalibrationRecord<double>>(numbers);
  const std::vector<uint8_t> blob = longForm ? LongBlob(record) : ShortBlob(record);
  const std::vector<uint8_t> before = blob;
  const CaliBlob cali = {blob.data(), static_cast<int32_t>(blob.size())};
  const int32_t status =
      Traced("PXBK_SetCaliData", ZEB_PXBK_SetCaliData_Front(session.handle, &cali));
  // A refusal is fine here, as the changed numbers may be out of range, but it takes away the
  // earlier calibration, so later frames may report NIMBREL_BAD_STATE.
  NIMBREL_FUZZ_REQUIRE(status == NIMBREL_OK || status == NIMBREL_INVALID_ARGUMENT);
  NIMBREL_FUZZ_REQUIRE(blob == before);
}

void SetCameraImageInfo(Draws& draw, Session& session) {
  const Size main = DrawFrameSize(draw, session.size);
  const Size aux = DrawFrameSize(draw, session.size);
  const CameraImageInfo info = {main.width, main.height, aux.width, aux.height};
  NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_SetCameraImageInfo_Front(session.handle, &info) == NIMBREL_OK);
}

// The view is 0 for the main camera and 1 for the auxiliary one. Both show the session's one
// scene, which gives the engine a related pair to match.
Picture DrawFrame(Draws& draw, const Session& session, uint32_t format, Size usual, int view) {
  const Size size = DrawFrameSize(draw, usual);
  Picture frame = Picture::Draw(draw, format, size);
  frame.Show(session.scene, view);
  return frame;
}

// Whether the two hold the same pixels, whatever their pitches.
NIMBREL_FUZZ_UNTRACED bool SamePixels(const ImageRecord& a, const ImageRecord& b) {
  if (a.format != b.format || a.width != b.width || a.height != b.height) return false;
  const image::FormatLayout layout = image::LayoutOf(a.format);
  for (int p = 0; p < layout.planeCount; ++p) {
    const int64_t row = layout.planes[p].RowBytes(a.width);
    for (int y = 0; y < layout.planes[p].RowCount(a.height); ++y) {
      // A pitch of 0 stands for packed rows. Only the row's own bytes are compared, so padding may
      // differ between the two.
      const int32_t pitchA = a.pitch[p] != 0 ? a.pitch[p] : static_cast<int32_t>(row);
      const int32_t pitchB = b.pitch[p] != 0 ? b.pitch[p] : static_cast<int32_t>(row);
      if (!std::equal(a.plane[p] + int64_t{y} * pitchA, a.plane[p] + int64_t{y} * pitchA + row,
                      b.plane[p] + int64_t{y} * pitchB)) {
        return false;
      }
    }
  }
  return true;
}

void Process(Draws& draw, Session& session) {
  // The order of this list is part of the input encoding: Seed works out the number of planes from
  // the index, 0 and 1 having two, 2 and 3 three, and 4 one.
  const uint32_t format =
      draw.PickOne<uint32_t>({TD_COLOR_FMT_NV21, TD_COLOR_FMT_NV12, TD_COLOR_FMT_YV12,
                              TD_COLOR_FMT_I420, TD_COLOR_FMT_GRAY});
  Picture main = DrawFrame(draw, session, format, session.size, 0);
  const uint32_t auxFormat =
      draw.PickOne<uint32_t>({format, TD_COLOR_FMT_GRAY, TD_COLOR_FMT_NV12, TD_COLOR_FMT_BGR24});
  const Picture aux = DrawFrame(draw, session, auxFormat, session.size, 1);
  // The auxiliary picture is drawn even when it is then withheld, so the draws that follow keep
  // their meaning. The same holds for dst when the frame is rendered in place.
  const bool withAux = draw.Small(0, 15) != 0;
  const bool inPlace = draw.Bool();
  const uint32_t dstFormat = draw.Bool() ? format : TD_COLOR_FMT_NV21;
  Picture dst = DrawFrame(draw, session, dstFormat, {main.record().width, main.record().height}, 0);
  const Picture& target = inPlace ? main : dst;

  // Zeroed first because GetDefaultParam leaves some fields as they are. Without the defaults,
  // level and depthHold start at 0: no blur, and no new depth.
  BokehRequest request{};
  if (draw.Bool()) NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_GetDefaultParam_Front(&request) == NIMBREL_OK);
  request.focusX = draw.Small(-50, 250);
  request.focusY = draw.Small(-50, 250);
  // The braces evaluate every candidate before PickOne draws its choice, so a number is consumed
  // even when the present level is kept. Seed therefore writes the number first and the index
  // after it.
  request.level = draw.PickOne<int>({request.level, draw.Small(-10, 110)});
  request.depthHold = draw.PickOne<uint64_t>({request.depthHold, 0, 1, draw.Word()});
  std::array<FaceRect, kMostFaces> boxes{};
  std::array<int32_t, kMostFaces> codes{};
  request.faceCount = draw.Small(-1, kMostFaces);
  for (int i = 0; i < std::max(request.faceCount, 0); ++i) {
    // The four edges are independent, so a box may be empty, inverted or partly outside the frame.
    boxes[i] = {draw.Small(-20, 200), draw.Small(-20, 200), draw.Small(-20, 200),
                draw.Small(-20, 200)};
    codes[i] = draw.PickOne<int32_t>({0, 90, 180, 270, draw.Small(-720, 720)});
  }
  // A null list can come with a positive faceCount. Both arrays outlive the loop below, which
  // passes the same request for each frame.
  request.faceBoxes = draw.Small(0, 7) != 0 ? boxes.data() : nullptr;
  request.faceCodes = draw.Small(0, 7) != 0 ? codes.data() : nullptr;

  // One set of pictures is handed in repeatedly, since depth comes from earlier frames on a worker
  // thread. Once the input has used its 32 frames, further calls still draw their pictures but
  // process nothing.
  for (int frames = draw.Small(1, 16); frames > 0 && session.frames < kMostFrames; --frames) {
    ++session.frames;
    const auto mainBefore = main.Snapshot();
    const auto auxBefore = aux.Snapshot();
    const auto dstBefore = target.Snapshot();
    const int32_t status = Traced(
        "PXBK_Process", ZEB_PXBK_Process_Front(session.handle, main, withAux ? aux.get() : nullptr,
                                               target, &request));
    // The range takes in the statuses 0 to 5; the video-only codes lie outside it and are named
    // one by one.
    NIMBREL_FUZZ_REQUIRE((status >= NIMBREL_OK && status <= NIMBREL_BAD_STATE) ||
                         status == NIMBREL_NO_RESOURCES || status == NIMBREL_NOT_RECTIFIED ||
                         status == NIMBREL_COVERED || status == NIMBREL_FLAT_SCENE);
    NIMBREL_FUZZ_REQUIRE(inPlace || main.Matches(mainBefore));
    NIMBREL_FUZZ_REQUIRE(aux.Matches(auxBefore));
    NIMBREL_FUZZ_REQUIRE(target.PaddingIntact());
    // A refused frame must leave the target untouched, also when the target is the main picture.
    if (status == NIMBREL_INVALID_ARGUMENT) NIMBREL_FUZZ_REQUIRE(target.Matches(dstBefore));
    const bool copied = status == NIMBREL_FAILED || status == NIMBREL_NOT_RECTIFIED ||
                        status == NIMBREL_COVERED || status == NIMBREL_FLAT_SCENE;
    // SamePixels also compares format and size, so a status that promises a copy is wrong for a
    // dst unlike the main frame. In place there is no separate source left to compare with.
    if (copied && !inPlace) NIMBREL_FUZZ_REQUIRE(SamePixels(target.record(), main.record()));
    // The call may have blurred the main picture, so the scene is drawn again and the next frame
    // starts from sharp input.
    if (inPlace) main.Show(session.scene, 0);
  }
}

bool Init(Session& session) {
  const int32_t status = Traced("PXBK_Init", ZEB_PXBK_Init_Front(&session.handle));
  NIMBREL_FUZZ_REQUIRE(status == NIMBREL_OK && session.handle != nullptr);
  return true;
}

// Seeds: a calibrated handle given a run of frames, in the forms that get furthest.
std::vector<uint8_t> Seed(Size size, int formatIndex, int auxFormatIndex, int degree, int faces,
                          bool padded) {
  const int planes = formatIndex < 2 ? 2 : formatIndex < 4 ? 3 : 1;
  const int auxPlanes = auxFormatIndex == 0 ? planes : auxFormatIndex == 2 ? 2 : 1;
  SeedWriter seed;
  seed.Int(size.width, 9, kLongestSide).Int(size.height, 9, kLongestSide);
  seed.Int(21, 0, UINT32_MAX).Int(3, 1, 8).Int(1, 0, 4).Int(5, 0, 12);
  // Writes the draws of one DrawFrame: first the choice of the usual size, then the pitch of each
  // plane. Padded planes get 1, 5 and 5 as their second number.
  const auto frame = [&](int count) {
    seed.Bool(false);
    for (int p = 0; p < count; ++p) {
      if (padded) {
        seed.Int(2, 0, 3).Int(1 + 4 * std::min(p, 1), 1, 37);  // YV12 needs equal chroma pitches.
      } else {
        seed.Int(0, 0, 3);
      }
    }
  };
  // From here on each line must follow the order of draws in the matching call. One draw added
  // there and not here shifts all the numbers after it.
  seed.Int(kSetCaliData, 0, kLastCall).Bool(false).Bool(false).Int(0, 0, 3);
  seed.Int(kSetCameraImageInfo, 0, kLastCall).Bool(false).Bool(false);
  // The free angle comes before the index, as in the main loop. The degree is an index, so 1 means
  // 90 and 3 means 270.
  seed.Int(kSetImageDegree, 0, kLastCall).Int(0, -400, 400).Int(degree, 0, 4);
  seed.Int(kProcess, 0, kLastCall).Int(formatIndex, 0, 4);
  frame(planes);
  seed.Int(auxFormatIndex, 0, 3);
  frame(auxPlanes);
  seed.Int(1, 0, 15).Bool(false).Bool(true);
  frame(planes);
  seed.Bool(true).Int(size.width / 2, -50, 250).Int(size.height / 2, -50, 250);
  seed.Int(0, -10, 110).Int(0, 0, 1).Int(0, 0, UINT32_MAX).Int(0, 0, 3);
  seed.Int(faces, -1, kMostFaces);
  for (int i = 0; i < faces; ++i) {
    seed.Int(size.width / 3, -20, 200).Int(size.height / 3, -20, 200);
    seed.Int(size.width / 2, -20, 200).Int(size.height * 2 / 3, -20, 200);
    seed.Int(0, -720, 720).Int(0, 0, 4);
  }
  // Both face lists are passed, and the 16 frames exceed the 13 in a row after which a changed
  // status is reported.
  seed.Int(1, 0, 7).Int(1, 0, 7).Int(16, 1, 16);
  return seed.bytes();
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteSeedsIfAsked({Seed({320, 240}, 0, 0, 0, 1, true), Seed({96, 64}, 0, 0, 0, 1, true),
                     Seed({75, 49}, 1, 1, 0, 0, false), Seed({64, 96}, 2, 0, 1, 2, true),
                     Seed({80, 54}, 0, 2, 3, 0, true)});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  constexpr int kMostCalls = 12;
  Draws draw(bytes, length);
  Session session;
  Init(session);
  // Init draws nothing, so the size and the scene are the first things in an input, as Seed writes
  // them.
  session.size = {draw.Small(9, kLongestSide), draw.Small(9, kLongestSide)};
  session.scene = Scene::Draw(draw);

  for (int calls = 0; calls < kMostCalls && !draw.empty(); ++calls) {
    switch (draw.Small(0, kLastCall)) {
      case kSetCaliData:
        SetCaliData(draw, session);
        break;
      case kSetCameraImageInfo:
        SetCameraImageInfo(draw, session);
        break;
      case kSetImageDegree: {
        const auto degree =
            static_cast<int32_t>(draw.PickOne<int64_t>({0, 90, 180, 270, draw.Int(-400, 400)}));
        NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_SetImageDegree_Front(session.handle, degree) == NIMBREL_OK);
        break;
      }
      case kSetFocusRect: {
        const int32_t rect[4] = {draw.Small(-20, 200), draw.Small(-20, 200), draw.Small(-20, 200),
                                 draw.Small(-20, 200)};
        NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_SetFocusRect_Front(session.handle, rect) == NIMBREL_OK);
        break;
      }
      case kSetBlurRatioFlag: {
        const int32_t enable = draw.Small(-1, 1);
        const int32_t suppress = draw.Small(-1, 1);
        NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_SetBlurRatioFlag_Front(session.handle, enable, suppress) ==
                             NIMBREL_OK);
        break;
      }
      case kProcess:
        Process(draw, session);
        break;
      case kSetOclKernel: {
        const uint8_t program[4] = {1, 2, 3, 4};
        // The size never exceeds the four bytes of the program. A null pointer or a size of 0
        // makes the record empty; no combination may return NIMBREL_OK.
        const OclKernel kernel = {draw.Bool() ? program : nullptr, draw.Small(-1, 4)};
        const int32_t status =
            Traced("PXBK_SetOCLKernel", ZEB_PXBK_SetOCLKernel_Front(session.handle, &kernel));
        NIMBREL_FUZZ_REQUIRE(status == NIMBREL_FAILED || status == NIMBREL_INVALID_ARGUMENT);
        break;
      }
      case kReinit:
        // The new handle starts without calibration or camera sizes, so frames after this need the
        // set-up calls again.
        ZEB_PXBK_Uninit_Front(&session.handle);
        NIMBREL_FUZZ_REQUIRE(session.handle == nullptr);
        Init(session);
        break;
    }
  }
  ZEB_PXBK_Uninit_Front(&session.handle);
  return 0;
}
