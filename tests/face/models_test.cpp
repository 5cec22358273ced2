/*
 * Loads the built-in model tables through the rectangle and pixel cascade loaders and checks what
 * comes out. Each test constructs its own BuiltIn, which fills two arrays of cascades so that a
 * parent is in place before the models derived from it. The tests then compare stage sizes and
 * window areas with the declared layout, walk the rectangles of the verifying cascades at the
 * largest scale, and run parent and child on an image and its mirror image, expecting equal sums.
 */
#include "face/models/models.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "face/cascade/model_layout.h"
#include "face/cascade/pixel_cascade.h"
#include "face/cascade/rect_cascade.h"
#include "face/cascade/table_format.h"
#include "face/cascade_bench.h"

namespace nimbrel::face {
namespace {

constexpr FaceModel kRectModels[] = {FaceModel::kA1, FaceModel::kA2, FaceModel::kA3, FaceModel::kA4,
                                     FaceModel::kA5};
constexpr FaceModel kPixelModels[] = {FaceModel::kB1, FaceModel::kB2, FaceModel::kB3,
                                      FaceModel::kB4, FaceModel::kB5};

// The built-in cascades, loaded in the detector's order with their parents.
struct BuiltIn {
  BuiltIn() {
    for (FaceModel model : kRectModels) {
      // A model that names itself as parent has none and loads with null. For the others the
      // parent's slot must be filled already: kA3 takes its parent from the slot of kA2, so
      // listing kA3 first would find that slot still unfilled.
      const FaceModel parent = FaceModel_Parent(model);
      rect[static_cast<int>(model)] = FaceRectCascade_Load(
          kDefaultHeap, parent == model ? nullptr : rect[static_cast<int>(parent)].get(),
          FaceModel_Table(model), kFaceModelScales);
    }
    for (FaceModel model : kPixelModels) {
      // The pixel models' enum values follow those of the five rectangle models, so 5 is taken off
      // to reach slots 0 to 4. The parent's value needs the same shift.
      const int index = static_cast<int>(model) - 5;
      const FaceModel parent = FaceModel_Parent(model);
      pixel[index] = FacePixelCascade_Load(
          kDefaultHeap, parent == model ? nullptr : pixel[static_cast<int>(parent) - 5].get(),
          FaceModel_Table(model), kFaceModelScales);
    }
  }
  std::array<FaceRectCascadePtr, 5> rect;
  std::array<FacePixelCascadePtr, 5> pixel;
};

// A failed ASSERT_EQ returns from this helper only, so the calling test carries on. Within the
// helper it keeps sizes[t] in range.
template <typename Cascade>
void ExpectLayout(const Cascade& cascade, FaceModel model) {
  const std::span<const int32_t> sizes = FaceModel_StageSizes(model);
  ASSERT_EQ(cascade.stageCount, static_cast<int32_t>(sizes.size())) << FaceModel_Name(model);
  for (int t = 0; t < cascade.stageCount; ++t) {
    EXPECT_EQ(cascade.stages[t].count, static_cast<uint32_t>(sizes[t]))
        << FaceModel_Name(model) << " stage " << t;
  }
  // Squares of the inner window's side, largest scale first: 18 pixels times 1.2^4, 1.2^3, 1.2^2,
  // 1.2 and 1 round to 37, 31, 26, 22 and 18, and 37 * 37 = 1369.
  EXPECT_EQ(std::vector<uint32_t>(cascade.areas.begin(), cascade.areas.end()),
            (std::vector<uint32_t>{1369, 961, 676, 484, 324}));
}

TEST(FaceModels, AllTenLoadWithTheirStageSizes) {
  const BuiltIn models;
  int classifiers = 0;
  for (FaceModel model : kRectModels) {
    const FaceRectCascadePtr& cascade = models.rect[static_cast<int>(model)];
    ASSERT_NE(cascade, nullptr) << FaceModel_Name(model);
    ExpectLayout(*cascade, model);
    for (int t = 0; t < cascade->stageCount; ++t) classifiers += cascade->stages[t].count;
  }
  for (FaceModel model : kPixelModels) {
    const FacePixelCascadePtr& cascade = models.pixel[static_cast<int>(model) - 5];
    ASSERT_NE(cascade, nullptr) << FaceModel_Name(model);
    ExpectLayout(*cascade, model);
    for (int t = 0; t < cascade->stageCount; ++t) classifiers += cascade->stages[t].count;
  }
  // Six trained cascades of 6,230 classifiers, and four mirror images of them.
  EXPECT_EQ(classifiers, 6230 + 793 + 1393 + 815 + 958);
}

TEST(FaceModels, NoRectangleLeavesTheLargestWindow) {
  // The verification's largest window starts at the patch's edge, so a rectangle that starts
  // before it would read before the integral image; one that ends more than a pixel after it
  // would read past the patch.
  const BuiltIn models;
  for (FaceModel model : kRectModels) {
    const FaceRectCascade& cascade = *models.rect[static_cast<int>(model)];
    // Scale 0 is the largest, 1.2^4 = 2.0736, so the side is 41.47 rounded to 41 and a box may end
    // at 42 at the latest.
    const double s = FaceRect_WindowScale(kFaceModelScales, 0);
    const int side = static_cast<int>(20 * s + 0.5);
    for (int t = 0; t < cascade.stageCount; ++t) {
      const FaceRectStage& stage = cascade.stages[t];
      // The geometry is one flat list ordered by kind, and kindCounts tells where a kind ends. The
      // index therefore runs on across kinds; restarting it would read one kind's words as
      // another's.
      uint32_t index = 0;
      for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
        for (uint32_t n = 0; n < stage.kindCounts[kind - 1]; ++n, ++index) {
          for (int o = 1; o <= kFaceOrientations; ++o) {
            std::array<FaceBox, 2> boxes{};
            const int count = FaceRect_Boxes(kind, stage.geometry[index], s, o, boxes);
            // With a count of zero the loop below would pass without testing a box.
            ASSERT_GT(count, 0);
            for (int b = 0; b < count; ++b) {
              ASSERT_GE(boxes[b].x, 0) << FaceModel_Name(model) << " stage " << t << " kind "
                                       << kind << " orientation " << o;
              ASSERT_GE(boxes[b].y, 0) << FaceModel_Name(model) << " stage " << t;
              ASSERT_LE(boxes[b].x + boxes[b].width, side + 1) << FaceModel_Name(model);
              ASSERT_LE(boxes[b].y + boxes[b].height, side + 1) << FaceModel_Name(model);
            }
          }
        }
      }
    }
  }
}

TEST(FaceModels, MirroredModelsAnswerAlikeOnMirroredWindows) {
  const BuiltIn models;
  // Scanning cascades: exactly, in every orientation that keeps left and right apart.
  constexpr int kSide = 44;
  test::LevelImages level(kSide), flipped(kSide);
  FaceRandom random(21);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) level.at(x, y) = static_cast<uint8_t>(random.Below(256));
  }
  // Column x + i of a window in level lands in column 43 - x - i here, so the window at x has its
  // mirror image at 24 - x: x = 3 pairs with 21.
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) flipped.at(x, y) = level.at(kSide - 1 - x, y);
  }
  level.Build(kSide, kSide);
  flipped.Build(kSide, kSide);
  for (const auto& [parent, child] :
       {std::pair{FaceModel::kB2, FaceModel::kB3}, std::pair{FaceModel::kB4, FaceModel::kB5}}) {
    // The const BuiltIn fixes the pointers, not the cascades they point to, so Prepare can still
    // write to them.
    FacePixelCascade& p = *models.pixel[static_cast<int>(parent) - 5];
    FacePixelCascade& c = *models.pixel[static_cast<int>(child) - 5];
    FacePixelCascade_Prepare(p, &level.sum16Image, &level.sqImage, &level.sum16Image,
                             level.pointers());
    FacePixelCascade_Prepare(c, &flipped.sum16Image, &flipped.sqImage, &flipped.sum16Image,
                             flipped.pointers());
    for (int y = 0; y + 20 <= kSide; y += 4) {
      for (int x = 0; x + 20 <= kSide; x += 3) {
        for (int t = 0; t < p.stageCount; ++t) {
          // Orientations 2 and 3 are left out because a mirror image swaps them: the child's
          // quarter turn one way matches the parent's turn the other way.
          for (int o : {1, 4}) {
            ASSERT_EQ(FacePixelStage_Sum(c.stages[t], o, 40000, &flipped.at(kSide - 20 - x, y)),
                      FacePixelStage_Sum(p.stages[t], o, 40000, &level.at(x, y)))
                << FaceModel_Name(child) << " stage " << t;
          }
        }
      }
    }
  }
  // Verifying cascades: every rectangle is mirrored, and all but the features that change sign
  // keep their parent's quantisation.
  for (const auto& [parent, child] :
       {std::pair{FaceModel::kA2, FaceModel::kA3}, std::pair{FaceModel::kA4, FaceModel::kA5}}) {
    const FaceRectCascade& p = *models.rect[static_cast<int>(parent)];
    const FaceRectCascade& c = *models.rect[static_cast<int>(child)];
    for (int t = 0; t < p.stageCount; ++t) {
      EXPECT_EQ(c.stages[t].threshold, p.stages[t].threshold);
      uint32_t index = 0;
      for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
        for (uint32_t n = 0; n < p.stages[t].kindCounts[kind - 1]; ++n, ++index) {
          // A loaded stage keeps no kind per classifier, so it is taken from the loop. Only the
          // mirrored words are compared, which is why the other fields stay unset.
          FaceRectClassifier original;
          original.kind = kind;
          original.words = p.stages[t].geometry[index];
          ASSERT_EQ(c.stages[t].geometry[index], FaceRectClassifier_Mirror(original).words)
              << FaceModel_Name(child) << " stage " << t << " kind " << kind;
          // Kind 1 is left half minus right half and kind 5 is one diagonal minus the other.
          // Mirroring negates both values, so their bins have to be laid out anew.
          if (kind != 1 && kind != 5) {
            EXPECT_EQ(c.stages[t].quant[index].offset, p.stages[t].quant[index].offset);
            EXPECT_EQ(c.stages[t].quant[index].scale, p.stages[t].quant[index].scale);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::face
