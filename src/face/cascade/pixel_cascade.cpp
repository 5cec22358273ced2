/*
 * Loads pixel-comparison cascades from byte tables and runs them on windows. Loading checks the
 * table in a first pass, then lays out one entry list per orientation with each classifier's
 * quantisation pair in place and room for its points, which Prepare fills in for the pitch of the
 * level images. For each scale, SetScale places the corners from which Normalise computes contrast
 * factors, and TestWindow uses those factors to sum the stages. Stages point into the table's
 * bytes, and a child's also into its parent's table, so both must outlive the cascade.
 */
#include "face/cascade/pixel_cascade.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "face/cascade/table_reader.h"

namespace nimbrel::face {
namespace {

// One classifier's row of 16-bit scores: 48 bins make 96 bytes.
constexpr size_t kScoreBytes = 2 * kFaceBins;
constexpr size_t kQuantBytes = 8;

// Entries of a kind-k classifier in an offset list: its 2k point offsets, then q0 and q1.
constexpr uint32_t EntriesOf(int kind) { return 2 * kind + 2; }

// Codes lie at byte addresses with no promised alignment, so each is copied out instead of read
// through a uint16_t pointer.
inline uint16_t CodeAt(const uint8_t* points, uint32_t index) {
  uint16_t code;
  std::memcpy(&code, points + 2 * index, 2);
  return code;
}

// The whole block must lie in the window, not just its corner: at level 2 the side is 4, so x may
// be at most 16 in a window 20 wide. The level has 6 bits in the code, up to 63, so it is tested
// before the shift uses it.
bool PointFits(uint16_t code, uint32_t width, uint32_t height) {
  const FacePoint p = FacePointOf(code);
  if (p.level >= kFacePixelLevels) return false;
  const uint32_t side = 1u << p.level;
  return p.x + side <= width && p.y + side <= height;
}

// The feature value of a classifier of `kind`: `kind` points added, as many subtracted. A fixed
// count lets the compiler unroll the reads.
template <int kind>
inline int32_t PointSum(const int32_t* offsets, const uint8_t* window) {
  // Bytes promote to int, so the value stays within 255 * kind either way, -1020 to 1020 for kind
  // 4.
  int32_t value = 0;
  for (int p = 0; p < kind; ++p) value += window[offsets[p]] - window[offsets[kind + p]];
  return value;
}

// The list cursor and the index are references, so the call for the next kind resumes where this
// one ends.
template <int kind, typename Visit>
void ForEachValueOfKind(uint32_t count, const int32_t*& offsets, const uint8_t* window,
                        uint32_t& index, Visit& visit) {
  for (uint32_t n = 0; n < count; ++n, ++index, offsets += EntriesOf(kind)) {
    visit(index, PointSum<kind>(offsets, window));
  }
}

// Calls visit(classifier index, feature value) for every classifier, in order.
template <typename Visit>
void ForEachValue(const FacePixelStage& stage, int32_t o, const uint8_t* window, Visit&& visit) {
  // The calls below spell out kinds 1 to 4, so a change in the number of kinds has to stop the
  // build here.
  static_assert(kFacePixelKinds == 4);
  const int32_t* offsets = stage.offsets[o - 1];
  uint32_t index = 0;
  ForEachValueOfKind<1>(stage.kindCounts[0], offsets, window, index, visit);
  ForEachValueOfKind<2>(stage.kindCounts[1], offsets, window, index, visit);
  ForEachValueOfKind<3>(stage.kindCounts[2], offsets, window, index, visit);
  ForEachValueOfKind<4>(stage.kindCounts[3], offsets, window, index, visit);
}

// The score sum of the classifiers of one kind, moving the two cursors past them. This is the
// scan's hottest loop: what it reads lies in two sequential streams, and the sum is a local that
// stays in a register.
template <int kind>
uint32_t KindSum(uint32_t count, const int32_t*& entries, const uint8_t*& lookup, uint32_t factor,
                 const uint8_t* window) {
  // Scores are added as unsigned, where overflow wraps instead of being undefined. A negative
  // score converts modulo 2^32, and the cast at the end of StageSum brings the sign back.
  uint32_t sum = 0;
  for (uint32_t n = 0; n < count; ++n) {
    const int32_t value = PointSum<kind>(entries, window);
    // The pair follows the 2 * kind point offsets. q1 was stored bit for bit in an int32_t, and
    // the cast restores it.
    const int32_t bin =
        FaceBin(entries[2 * kind], static_cast<uint32_t>(entries[2 * kind + 1]), value, factor);
    int16_t score;
    // lookup already stands at this classifier's row, so the bin alone selects the score; it has
    // to be below kFaceBins to stay in the row.
    std::memcpy(&score, lookup + 2 * bin, 2);
    sum += static_cast<uint32_t>(score);
    entries += EntriesOf(kind);
    lookup += kScoreBytes;
  }
  return sum;
}

// Inlined into the window test, whose first stages have only a handful of classifiers.
inline int32_t StageSum(const FacePixelStage& stage, int32_t o, uint32_t factor,
                        const uint8_t* window) {
  static_assert(kFacePixelKinds == 4);
  // Both cursors run on through the four calls, so the kinds must be summed in ascending order, as
  // the table stores them.
  const int32_t* entries = stage.offsets[o - 1];
  const uint8_t* lookup = stage.lookup;
  uint32_t sum = 0;
  sum += KindSum<1>(stage.kindCounts[0], entries, lookup, factor, window);
  sum += KindSum<2>(stage.kindCounts[1], entries, lookup, factor, window);
  sum += KindSum<3>(stage.kindCounts[2], entries, lookup, factor, window);
  sum += KindSum<4>(stage.kindCounts[3], entries, lookup, factor, window);
  return static_cast<int32_t>(sum);
}

// Calls visit(classifier index, kind, index of its first point) for every classifier, in order.
template <typename Visit>
void ForEachClassifier(const FacePixelStage& stage, Visit&& visit) {
  uint32_t index = 0, point = 0;
  for (int kind = 1; kind <= kFacePixelKinds; ++kind) {
    // point counts codes, not classifiers: after two classifiers of kind 1 and one of kind 3 it is
    // 2 + 2 + 6 = 10.
    for (uint32_t n = 0; n < stage.kindCounts[kind - 1]; ++n, ++index, point += 2 * kind) {
      visit(index, kind, point);
    }
  }
}

}  // namespace

FacePixelCascadePtr FacePixelCascade_Load(MemoryContext context, const FacePixelCascade* parent,
                                          std::span<const uint8_t> table, int32_t scaleCount) {
  TableReader in(table);
  TableHead head;
  constexpr uint32_t kLargestWindow = 32;  // A point code holds 5 bits a side.
  if (!ReadHead(in, kLargestWindow, scaleCount, parent ? parent->stageCount : -1, head)) {
    return nullptr;
  }
  const uint32_t stageCount = head.stageCount;

  std::vector<FacePixelStage> stages(stageCount);
  // Where each stage's entries start within the list of one orientation; the start is the same in
  // all four.
  std::vector<uint32_t> firstEntry(stageCount);
  uint32_t entries = 0;
  for (uint32_t t = 0; t < stageCount; ++t) {
    FacePixelStage& stage = stages[t];
    if (!in.Get(stage.count) || !in.Get(stage.threshold)) return nullptr;
    // 64-bit totals, so that large 32-bit counts cannot wrap round to a sum that matches
    // stage.count.
    uint64_t counted = 0, stagePoints = 0;
    for (int k = 0; k < kFacePixelKinds; ++k) {
      if (!in.Get(stage.kindCounts[k])) return nullptr;
      counted += stage.kindCounts[k];
      stagePoints += uint64_t{2} * (k + 1) * stage.kindCounts[k];
    }
    // The limit also bounds the sizes computed below: 100000 classifiers of kind 4 have 800000
    // points.
    if (counted != stage.count || stage.count > 100000) return nullptr;
    if (parent && (parent->stages[t].count != stage.count ||
                   parent->stages[t].kindCounts != stage.kindCounts)) {
      return nullptr;
    }
    stage.points = in.here();
    if (!in.Skip(2 * stagePoints)) return nullptr;
    // Each point is checked once here, so Prepare can turn codes into offsets without testing them
    // again.
    for (uint32_t p = 0; p < stagePoints; ++p) {
      if (!PointFits(CodeAt(stage.points, p), head.width, head.height)) return nullptr;
    }
    if (parent) {
      // A child's table holds only counts, thresholds and points. These pointers lead to the
      // parent's table bytes, not into the parent cascade.
      stage.quant = parent->stages[t].quant;
      stage.lookup = parent->stages[t].lookup;
    } else {
      stage.quant = in.here();
      // All pairs come first, then all score rows: three classifiers take 24 bytes of pairs and
      // 288 of scores.
      stage.lookup = stage.quant + kQuantBytes * stage.count;
      if (!in.Skip((kQuantBytes + kScoreBytes) * stage.count)) return nullptr;
    }
    firstEntry[t] = entries;
    // Each classifier adds its pair to its points: three of kind 1 and one of kind 2 have 10
    // points and so 18 entries, which agrees with EntriesOf, 3 * 4 + 6.
    entries += static_cast<uint32_t>(stagePoints + 2 * stage.count);
  }
  // Bytes left over after the last stage reject the table, just as missing ones do.
  if (!in.done()) return nullptr;

  auto cascade = std::make_unique<FacePixelCascade>();
  StartCascade(*cascade, context, head, scaleCount);
  cascade->offsetEntries = Buffer<int32_t>::In(context);
  cascade->offsetEntries.Resize(size_t{kFacePixelOrientations} * entries);
  // Until Prepare runs, the point offsets are 0, so both sides of each comparison would read the
  // same pixel and every value would be 0.
  cascade->offsetEntries.Fill(0);
  cascade->stages = Buffer<FacePixelStage>::In(context);
  cascade->stages.Resize(stageCount);
  for (uint32_t t = 0; t < stageCount; ++t) {
    for (int o = 0; o < kFacePixelOrientations; ++o) {
      // The buffer holds one complete list of all stages for orientation 1, then one for 2, and so
      // on.
      int32_t* list =
          cascade->offsetEntries.data() + static_cast<size_t>(o) * entries + firstEntry[t];
      // Stored before the walk below, which moves list to the end of the stage.
      stages[t].offsets[o] = list;
      ForEachClassifier(stages[t], [&](uint32_t index, int kind, uint32_t) {
        int32_t* q = list + 2 * kind;
        std::memcpy(q, stages[t].quant + kQuantBytes * index, kQuantBytes);
        list += EntriesOf(kind);
      });
    }
    cascade->stages[t] = stages[t];
  }
  return cascade;
}

// Turning a block makes another of its corners the top-left one, hence the - n terms. For x = 3, y
// = 5, level 1 (n = 2) in a window of 20, the row and column are 5 and 3 in orientation 1, 15 and
// 5 in 2, 3 and 13 in 3, and 13 and 15 in 4, each on top of one plane.
int32_t FacePixel_PointOffset(uint16_t code, int32_t o, int32_t window, int32_t pitch,
                              int32_t plane) {
  const auto [x, y, level] = FacePointOf(code);
  const int32_t n = 1 << level;
  const int32_t base = level * plane;
  switch (o) {
    case 1:
      return base + y * pitch + x;
    case 2:
      return base + (window - x - n) * pitch + y;
    case 3:
      return base + x * pitch + (window - y - n);
    default:
      return base + (window - y - n) * pitch + (window - x - n);
  }
}

void FacePixelCascade_Prepare(FacePixelCascade& cascade, const FaceImage* patchSum,
                              const FaceImage* levelSqSum, const FaceImage* levelSum16,
                              const std::array<const FaceImage*, kFacePixelLevels>& levels) {
  FaceImage_GetMatrix(patchSum, &cascade.patchSum);
  FaceImage_GetMatrix(levelSqSum, &cascade.levelSqSum);
  FaceImage_GetMatrix(levelSum16, &cascade.levelSum16);
  cascade.levels = levels;
  // Level 0's pitch and height stand for all four levels, so the planes must have equal layouts.
  const int32_t pitch = levels[0]->pitch;
  const int32_t plane = pitch * levels[0]->height;
  const auto window = static_cast<int32_t>(cascade.windowWidth);
  for (int32_t t = 0; t < cascade.stageCount; ++t) {
    const FacePixelStage& stage = cascade.stages[t];
    for (int32_t o = 1; o <= kFacePixelOrientations; ++o) {
      // The stage exposes its list as const, but the memory is the cascade's own offsetEntries and
      // may be written.
      auto* list = const_cast<int32_t*>(stage.offsets[o - 1]);
      ForEachClassifier(stage, [&](uint32_t, int kind, uint32_t firstPoint) {
        for (int p = 0; p < 2 * kind; ++p) {
          list[p] =
              FacePixel_PointOffset(CodeAt(stage.points, firstPoint + p), o, window, pitch, plane);
        }
        // Steps over the pair as well, which keeps what Load wrote. A repeated call therefore only
        // replaces the point offsets.
        list += EntriesOf(kind);
      });
    }
  }
}

// The corners are replaced for the whole cascade, so this must come before Normalise, whose index
// i has to mean the same scale.
void FacePixelCascade_SetScale(FacePixelCascade& cascade, double s) {
  FaceCorners_Point(s, cascade.windowWidth, cascade.windowHeight, cascade.levelSqSum,
                    cascade.sqCorners, cascade.patchSum, cascade.patchCorners, cascade.levelSum16,
                    cascade.sum16Corners);
}

void FacePixelCascade_Normalise(const FacePixelCascade& cascade, int32_t i, FacePosition* entries,
                                int32_t count) {
  const auto& c = cascade.sum16Corners;
  // The sum is taken in two bands because the integral has 16-bit entries: 20 x 20 pixels can
  // reach 102000, but 20 x 10 reach at most 51000. For a window 20 high, band is 10 rows of 512,
  // or 5120 entries.
  const uint32_t band = (cascade.windowHeight >> 1) * kFacePositionStride;
  const bool wide = cascade.levelSqSum.typeCode() == kFaceTypeS64;
  const uint64_t area = cascade.areas[i];
  for (int32_t e = 0; e < count; ++e) {
    const uint32_t k = entries[e].position;
    // Each band's sum stays below 65536, so the wrapped entries give it exactly.
    const uint32_t top = static_cast<uint16_t>(c[0][k] - c[1][k] - c[0][k + band] + c[1][k + band]);
    const uint32_t bottom =
        static_cast<uint16_t>(c[0][k + band] - c[1][k + band] - c[2][k] + c[3][k]);
    const uint32_t sum = top + bottom;
    uint64_t squares;
    if (wide) {
      uint64_t v[4];
      for (int n = 0; n < 4; ++n) std::memcpy(&v[n], cascade.sqCorners[n] + 8 * size_t{k}, 8);
      squares = v[0] - v[1] - v[2] + v[3];
    } else {
      uint32_t v[4];
      for (int n = 0; n < 4; ++n) std::memcpy(&v[n], cascade.sqCorners[n] + 4 * size_t{k}, 4);
      // Wraps in 32 bits and widens only afterwards, which is exact while the window's own sum of
      // squares is below 2^32, even if the integral has wrapped.
      squares = v[0] - v[1] - v[2] + v[3];
    }
    // This is the variance times the squared area, which keeps it in integers. Four pixels 1, 1,
    // 3, 3 give 4 * 20 - 8 * 8 = 16, that is 16 times their variance of 1.
    const int64_t variance =
        static_cast<int64_t>(area * squares) - static_cast<int64_t>(uint64_t{sum} * sum);
    entries[e].factor = FaceContrastFactor(variance);
  }
}

int32_t FacePixelStage_Sum(const FacePixelStage& stage, int32_t o, uint32_t factor,
                           const uint8_t* window) {
  return StageSum(stage, o, factor, window);
}

// values needs room for stage.count numbers; they come in table order, kind 1 first, before any
// quantisation.
void FacePixelStage_Values(const FacePixelStage& stage, int32_t o, const uint8_t* window,
                           int32_t* values) {
  ForEachValue(stage, o, window,
               [values](uint32_t index, int32_t value) { values[index] = value; });
}

int32_t FacePixelCascade_TestWindow(const FacePixelCascade& cascade, const FacePosition& entry,
                                    int32_t o, uint32_t* score, int32_t firstStage) {
  const FaceImage& level = *cascade.levels[0];
  // The stride is a power of two, so the mask gives the column and the division the row: position
  // 1541 is column 5 of row 3. The row is then stepped by the image's pitch, which need not be
  // 512.
  const uint8_t* window =
      level.data + (entry.position & (kFacePositionStride - 1)) +
      static_cast<std::ptrdiff_t>(entry.position / kFacePositionStride) * level.pitch;
  const int32_t asked = cascade.stageCount - firstStage;
  int32_t total = 0;
  for (int32_t t = firstStage; t < cascade.stageCount; ++t) {
    const FacePixelStage& stage = cascade.stages[t];
    const auto margin =
        static_cast<int32_t>(static_cast<uint32_t>(StageSum(stage, o, entry.factor, window)) -
                             static_cast<uint32_t>(stage.threshold));
    // A sum equal to the threshold fails; a stage passes from a margin of 1.
    if (margin < 1) {
      *score = static_cast<uint32_t>(asked > 0 ? total / asked : 0);
      // A failure in stage 0 returns 0, so a pass is recognised by 1 and not by a result that is
      // not negative.
      return -t;
    }
    // A margin below 1024 passes the stage but adds nothing to the score.
    total += margin >> 10;
  }
  *score = static_cast<uint32_t>(asked > 0 ? total / asked : 0);
  return 1;
}

}  // namespace nimbrel::face
