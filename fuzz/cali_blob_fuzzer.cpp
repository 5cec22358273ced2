// A calibration blob, installed on a handle of each family and taken through to a depth run.
//
// Most of a blob is never read (all but the first 96 bytes of the short form, the filler of the
// long one), and a depth run is the same for the same calibration. So each blob is installed on a
// pair of handles kept for the whole run, and only a calibration not met before is taken on, with
// handles of its own, through a still shot and a few video frames.
#include <bit>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "interface/cali_blob.h"

namespace nimbrel::fuzz {
namespace {

// Feeds each input as a calibration to a still handle and a video handle, and requires both to
// accept or refuse it alike. An accepted blob must also parse as valid, and its parsed form is the
// key that decides whether it is new. New ones go through MeasureAndRender and Film, which draw
// the same scene from two views and check the statuses and the row padding.
constexpr Size kSize = {96, 64};
constexpr int kVideoFrames = 4;

const Scene& TheScene() {
  static const Scene scene = {7, 3, 1, 6};
  return scene;
}

// The rows are 99 and 101 bytes apart for a picture 96 wide, so there is padding whose contents
// can be checked afterwards.
Picture Shows(int view, uint32_t format = TD_COLOR_FMT_NV21) {
  Picture picture(format, kSize, {kSize.width + 3, kSize.width + 5, 0});
  picture.Show(TheScene(), view);
  return picture;
}

// A blob may be refused, but only with one of these two statuses; any other ends the run.
bool Installed(int32_t status) {
  NIMBREL_FUZZ_REQUIRE(status == NIMBREL_OK || status == NIMBREL_UNSUPPORTED ||
                       status == NIMBREL_INVALID_ARGUMENT);
  return status == NIMBREL_OK;
}

void MeasureAndRender(const CaliBlob& blob) {
  PxdmHandle* handle = nullptr;
  NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_MEASURE) == NIMBREL_OK);
  const CameraImageInfo info = {kSize.width, kSize.height, kSize.width, kSize.height};
  NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_SetCameraImageInfo_Front(handle, &info) == NIMBREL_OK);
  if (Installed(ZEB_PXDM_SetCaliData_Front(handle, &blob))) {
    const Picture main = Shows(0);
    const Picture aux = Shows(1);
    const DisparityRequest request = {0, 60, nullptr, nullptr, 1};
    const int32_t status = Traced("PXDM_CalcDisparityData",
                                  ZEB_PXDM_CalcDisparityData_Front(handle, main, aux, &request));
    // An accepted calibration may still yield no depth. The size query below must succeed even
    // then, so the later calls are made in that case too.
    NIMBREL_FUZZ_REQUIRE(status == NIMBREL_OK || status == NIMBREL_BAD_STATE);
    int32_t size = 0;
    NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_GetDisparityDataSize_Front(handle, &size) == NIMBREL_OK);
    std::vector<uint8_t> block(static_cast<size_t>(size));
    const int32_t stored =
        Traced("PXDM_GetDisparityData", ZEB_PXDM_GetDisparityData_Front(handle, block.data()));
    NIMBREL_FUZZ_REQUIRE(stored == NIMBREL_OK || stored == NIMBREL_BAD_STATE);
    Picture dst(TD_COLOR_FMT_NV21, kSize, {kSize.width + 1, kSize.width + 2, 0});
    const FocusParam focus = {kSize.width / 2, kSize.height / 2, 80};
    const int32_t rendered = Traced(
        "PXDM_Process", ZEB_PXDM_Process_Front(handle, block.data(), size, main, &focus, dst));
    // After a successful measurement rendering must succeed. After NIMBREL_BAD_STATE it may either
    // succeed or report the same state.
    NIMBREL_FUZZ_REQUIRE(rendered == (status == NIMBREL_OK ? NIMBREL_OK : NIMBREL_BAD_STATE) ||
                         rendered == NIMBREL_OK);
    NIMBREL_FUZZ_REQUIRE(dst.PaddingIntact());
  }
  ZEB_PXDM_Uninit_Front(&handle);
}

void Film(const CaliBlob& blob) {
  PxbkHandle* handle = nullptr;
  NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_Init_Front(&handle) == NIMBREL_OK);
  const CameraImageInfo info = {kSize.width, kSize.height, kSize.width, kSize.height};
  NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_SetCameraImageInfo_Front(handle, &info) == NIMBREL_OK);
  if (Installed(ZEB_PXBK_SetCaliData_Front(handle, &blob))) {
    const Picture main = Shows(0);
    const Picture aux = Shows(1, TD_COLOR_FMT_GRAY);
    const Picture dst = Shows(0);
    BokehRequest request{};
    NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_GetDefaultParam_Front(&request) == NIMBREL_OK);
    // The frames share one handle, so what it keeps from one frame meets the next.
    for (int frame = 0; frame < kVideoFrames; ++frame) {
      const int32_t status =
          Traced("PXBK_Process", ZEB_PXBK_Process_Front(handle, main, aux, dst, &request));
      // The arguments and the set-up are sound here, so these two statuses would be wrong. Others
      // are let through.
      NIMBREL_FUZZ_REQUIRE(status != NIMBREL_INVALID_ARGUMENT && status != NIMBREL_BAD_STATE);
      NIMBREL_FUZZ_REQUIRE(dst.PaddingIntact());
    }
  }
  ZEB_PXBK_Uninit_Front(&handle);
}

std::vector<std::vector<uint8_t>> Seeds() {
  geometry::CalibrationRecord<double> ideal = IdealCalibration(kSize);
  geometry::CalibrationRecord<double> recorded = ideal;
  // For the 96 by 64 size the codes come to 19200 and 12800, the same for both cameras.
  recorded.main.widthCode = recorded.aux.widthCode = 100.0 * 2 * kSize.width;
  recorded.main.heightCode = recorded.aux.heightCode = 100.0 * 2 * kSize.height;
  // A pair that is not rectified: a small rotation, some distortion in the main camera and an
  // auxiliary centre moved by 3.
  geometry::CalibrationRecord<double> turned = ideal;
  turned.rotation = {0.01, -0.02, 0.005};
  turned.main.k1 = 0.05;
  turned.aux.cx += 3;
  return {ShortBlob(ideal), LongBlob(ideal), ShortBlob(recorded), LongBlob(turned),
          ShortBlob(turned)};
}

}  // namespace
}  // namespace nimbrel::fuzz

using namespace nimbrel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  WriteSeedsIfAsked(Seeds());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t length) {
  // Created at the first input and kept until the process ends, so each input meets a handle that
  // has already taken earlier blobs.
  static PxdmHandle* const still = [] {
    PxdmHandle* handle = nullptr;
    NIMBREL_FUZZ_REQUIRE(ZEB_PXDM_Init_Front(&handle, NIMBREL_MODE_MEASURE) == NIMBREL_OK);
    return handle;
  }();
  static PxbkHandle* const video = [] {
    PxbkHandle* handle = nullptr;
    NIMBREL_FUZZ_REQUIRE(ZEB_PXBK_Init_Front(&handle) == NIMBREL_OK);
    return handle;
  }();
  // Keyed by the bits of the parsed block, 30 words or 120 bytes. Blobs that differ only in bytes
  // the parser ignores therefore count as one calibration.
  static std::set<std::array<uint32_t, 30>> taken;  // Calibrations that have had a depth run.

  // The blob points into this copy, which must outlive every call below. Comparing it with `bytes`
  // afterwards shows that the library did not write to its input.
  const std::vector<uint8_t> data(bytes, bytes + length);
  const CaliBlob blob = {data.data(), static_cast<int32_t>(data.size())};
  const bool stillTook = Installed(ZEB_PXDM_SetCaliData_Front(still, &blob));
  const bool videoTook = Installed(ZEB_PXBK_SetCaliData_Front(video, &blob));
  NIMBREL_FUZZ_REQUIRE(stillTook == videoTook);
  NIMBREL_FUZZ_REQUIRE(std::equal(data.begin(), data.end(), bytes));
  if (!stillTook) return 0;

  nimbrel::geometry::CalibrationBlock block{};
  bool valid = false;
  NIMBREL_FUZZ_REQUIRE(
      nimbrel::interface::CaliData_Parse(blob, block, valid) == nimbrel::Status::kOk && valid);
  // insert reports false for a calibration already in the set, and the costly runs are skipped.
  if (!taken.insert(std::bit_cast<std::array<uint32_t, 30>>(block)).second) return 0;
  MeasureAndRender(blob);
  Film(blob);
  NIMBREL_FUZZ_REQUIRE(std::equal(data.begin(), data.end(), bytes));
  return 0;
}
