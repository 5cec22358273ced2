/*
 * Puts the rectangle and pixel cascades behind the Cascades interface and runs them on the buffers
 * of WorkImages. Construction lays image headers over those buffers; loading then builds the
 * models and prepares them with the headers. From there on, BuildLevel and BuildPatch only refill
 * the pixels, so a test sees whatever level or patch was built last. Stage counts are kept in the
 * cascades themselves and stay changed from one call to the next.
 */
#include "face/detector/cascades.h"

#include <array>

#include "face/cascade/face_image.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"

namespace nimbrel::face {
namespace {

// The pitch is in bytes and assumes rows without padding: a plane of 4-byte sums that is 100 wide
// gets 400.
template <typename T>
FaceImage HeaderOf(Plane<T>& plane, uint32_t depth) {
  return FaceImage_Over(plane.pixels().data(), plane.width(), plane.height(), depth,
                        static_cast<int32_t>(plane.width() * sizeof(T)));
}

// Takes the pitch from the view, so the rows of a level may lie further apart than its width.
FaceImage LevelHeader(WorkImages& images, int k) {
  const View8 level = images.level(k);
  return FaceImage_Over(level.data, level.width, level.height, kFaceDepthU8,
                        static_cast<int32_t>(level.pitch));
}

// Load passes on the addresses of the header members, so the object must stay where it is once
// loaded; Cascades::Load therefore creates it on the heap first.
class BuiltInCascades final : public Cascades {
 public:
  explicit BuiltInCascades(WorkImages& images)
      : images_(images),
        patch_(HeaderOf(images.patch, kFaceDepthU8)),
        patchSum_(HeaderOf(images.patchSum, kFaceDepthS32)),
        patchSquares_(HeaderOf(images.patchSquares, kFaceDepthS32)),
        levelSum_(HeaderOf(images.levelSum, kFaceDepthS16)),
        levelSquares_(HeaderOf(images.levelSquares, kFaceDepthS32)),
        levels_{LevelHeader(images, 0), LevelHeader(images, 1), LevelHeader(images, 2),
                LevelHeader(images, 3)} {}

  bool Load(MemoryContext context, FaceTables tables) {
    for (int a = 0; a < kVerifyingCascades; ++a) {
      // A parent is looked up among the cascades loaded so far, so it has to come before its
      // children in the enumeration. A model that is its own parent loads without one.
      const auto model = static_cast<FaceModel>(static_cast<int>(FaceModel::kA1) + a);
      const FaceModel parent = FaceModel_Parent(model);
      const FaceRectCascade* parentCascade =
          parent == model ? nullptr : verifiers_[static_cast<int>(parent)].get();
      verifiers_[a] = FaceRectCascade_Load(context, parentCascade, tables(model), kFaceModelScales);
      if (!verifiers_[a]) return false;
    }
    for (int k = 0; k < kScanningCascades; ++k) {
      const auto model = static_cast<FaceModel>(static_cast<int>(FaceModel::kB1) + k);
      const FaceModel parent = FaceModel_Parent(model);
      const FacePixelCascade* parentCascade =
          parent == model
              ? nullptr
              : scanners_[static_cast<int>(parent) - static_cast<int>(FaceModel::kB1)].get();
      scanners_[k] = FacePixelCascade_Load(context, parentCascade, tables(model), kFaceModelScales);
      if (!scanners_[k]) return false;
    }
    // Preparation waits until every model has loaded, so a failure above returns before any
    // cascade is tied to the images.
    for (FaceRectCascadePtr& cascade : verifiers_) {
      FaceRectCascade_Prepare(*cascade, &patchSum_, &patchSquares_, &levelSum_);
    }
    const std::array<const FaceImage*, kFacePixelLevels> levels = {&levels_[0], &levels_[1],
                                                                   &levels_[2], &levels_[3]};
    for (FacePixelCascadePtr& cascade : scanners_) {
      FacePixelCascade_Prepare(*cascade, &patchSum_, &levelSquares_, &levelSum_, levels);
    }
    return true;
  }

  // The picture must already be in level image 0. The sums come first because the block means are
  // computed from them.
  void BuildLevel(Size size, bool withSquares) override {
    const View8 level = images_.level(0);
    FaceIntegral_Build16(level.data, static_cast<int32_t>(level.pitch),
                         images_.levelSum.pixels().data(), levelSum_.pitch,
                         withSquares ? images_.levelSquares.pixels().data() : nullptr,
                         levelSquares_.pitch, size.width, size.height);
    for (int k = 1; k < kFacePixelLevels; ++k) {
      FaceLevel_BlockMean(&levels_[k], &levelSum_, size.width, size.height, k, 0, 0);
    }
  }

  void BuildPatch() override {
    static_cast<void>(FaceIntegral_Build32(&patch_, &patchSum_, &patchSquares_));
  }

  void SetScanScale(double scale) override {
    for (FacePixelCascadePtr& cascade : scanners_) FacePixelCascade_SetScale(*cascade, scale);
  }

  void Normalise(std::span<WindowPosition> positions) override {
    // The last scale index is the factor 1.2^0, the window at its own size, because the areas are
    // stored from the largest scale down.
    constexpr int kScanScaleIndex = kFaceModelScales - 1;
    FacePixelCascade_Normalise(*scanners_[0], kScanScaleIndex, positions.data(),
                               static_cast<int32_t>(positions.size()));
  }

  int TestWindow(int k, const WindowPosition& window, int group, int32_t& score,
                 int firstStage) override {
    // The score comes back as unsigned bits; the cast restores its sign, so 0xffffffff becomes -1.
    uint32_t value = 0;
    const int result =
        FacePixelCascade_TestWindow(*scanners_[k], window, group, &value, firstStage);
    score = static_cast<int32_t>(value);
    return result;
  }

  int ScanStages(int k) const override { return scanners_[k]->stageCount; }
  // Overwrites the only count held here; a caller that wants the loaded count back must read
  // ScanStages first.
  void SetScanStages(int k, int count) override { scanners_[k]->stageCount = count; }

  void SetVerifyScale(int a, double scale) override {
    FaceRectCascade_SetScale(*verifiers_[a], scale);
  }

  int Verify(int a, int x, int y, int group, int scaleIndex, int32_t& score) override {
    uint32_t value = 0;
    // x fills the low 32 bits and y the high ones: (3, 2) becomes 0x0000000200000003. Casting x to
    // 32 bits unsigned first keeps the sign of a negative x out of y.
    const uint64_t position = static_cast<uint32_t>(x) | uint64_t{static_cast<uint32_t>(y)} << 32;
    const int result =
        FaceRectCascade_TestWindow(*verifiers_[a], position, group, scaleIndex, &value);
    score = static_cast<int32_t>(value);
    return result;
  }

  int VerifyStages(int a) const override { return verifiers_[a]->stageCount; }
  void SetVerifyStages(int a, int count) override { verifiers_[a]->stageCount = count; }

 private:
  WorkImages& images_;
  FaceImage patch_;
  FaceImage patchSum_;
  FaceImage patchSquares_;
  FaceImage levelSum_;
  FaceImage levelSquares_;
  std::array<FaceImage, kFacePixelLevels> levels_;
  // Declared after the headers, so the cascades are destroyed before the headers they were
  // prepared with.
  std::array<FaceRectCascadePtr, kVerifyingCascades> verifiers_;
  std::array<FacePixelCascadePtr, kScanningCascades> scanners_;
};

}  // namespace

std::unique_ptr<Cascades> Cascades::Load(MemoryContext context, FaceTables tables,
                                         WorkImages& images) {
  auto cascades = std::make_unique<BuiltInCascades>(images);
  if (!cascades->Load(context, tables)) return nullptr;
  return cascades;
}

}  // namespace nimbrel::face
