/*
 * Loads rectangle-feature cascades from byte tables and tests single windows on the verification
 * patch's integral images. ReadStages checks the counts and finds where each stage's records and
 * scores lie; BuildStages then allocates the shared arrays and decodes the records into them.
 * Loading leaves the anchor lists zeroed, so they must be given placed offsets before a stage is
 * summed. SetScale must have set the corners for the scale whose index TestWindow gets, since the
 * contrast factor is computed from them. Scores stay in the table's bytes, and a child also reads
 * its parent's, so those tables must outlive the cascade.
 */
#include "face/cascade/rect_cascade.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "face/cascade/rect_geometry.h"
#include "face/cascade/table_reader.h"

namespace nimbrel::face {
namespace {

constexpr size_t kScoreBytes = 2 * kFaceBins;
constexpr int32_t kOffsetBias = 8192;  // The loaded offset is 8192 - q0.

// A record is its rectangles of four bytes each, then q0 and q1: 3 * 4 + 8 = 20 for kind 5, 2 * 4
// + 8 = 16 for the others.
constexpr size_t RecordBytes(int kind) { return kind == 5 ? 20 : 16; }
// These kinds take their scores from lookup1, which a child brings in its own table; the others
// use lookup2, which a child shares with its parent. ReadStages sizes the two blocks by the same
// division.
constexpr bool InBlock1(int kind) { return kind == 1 || kind == 5; }

// The parts of kinds 1 to 5 as a grid inside the whole, with the weight of each part, in
// every orientation: the canonical grid turned as its rectangle is.
struct PartGrid {
  int32_t nx = 0;
  int32_t ny = 0;
  // Packed by the grid's own nx; places beyond nx * ny stay 0 and are not read.
  std::array<int32_t, 4> weights{};  // Row by row.
};

// Built at compile time by moving each weight to where its part lands. Kind 1 is {1, -1} from left
// to right when upright; orientation 2 makes it {-1, 1} from top to bottom, orientation 3 {1, -1}
// from top to bottom, and orientation 4 {-1, 1} from left to right.
constexpr std::array<std::array<PartGrid, kFaceOrientations>, 5> kPartGrids = [] {
  constexpr std::array<PartGrid, 5> canonical = {{{2, 1, {1, -1}},
                                                  {1, 2, {1, -1}},
                                                  {3, 1, {-1, 2, -1}},
                                                  {1, 3, {-1, 2, -1}},
                                                  {2, 2, {1, -1, -1, 1}}}};
  std::array<std::array<PartGrid, kFaceOrientations>, 5> grids{};
  for (int k = 0; k < 5; ++k) {
    const PartGrid& upright = canonical[k];
    for (int turn = 0; turn < kFaceOrientations; ++turn) {  // Orientation turn + 1.
      // The two quarter turns exchange columns and rows; the half turn keeps the grid's shape.
      const bool across = turn == 1 || turn == 2;
      PartGrid grid{across ? upright.ny : upright.nx, across ? upright.nx : upright.ny, {}};
      for (int j = 0; j < upright.ny; ++j) {
        for (int i = 0; i < upright.nx; ++i) {
          int ti = i, tj = j;
          if (turn == 1) ti = j, tj = upright.nx - 1 - i;  // Quarter turn: x from y, y flipped.
          if (turn == 2) ti = upright.ny - 1 - j, tj = i;  // The other way.
          if (turn == 3) ti = upright.nx - 1 - i, tj = upright.ny - 1 - j;
          grid.weights[tj * grid.nx + ti] = upright.weights[j * upright.nx + i];
        }
      }
      grids[k][turn] = grid;
    }
  }
  return grids;
}();

// How kinds 8 to 11 are read: the first rectangle is `multiple` times the second's extent along
// the split axis, which the quarter turns exchange.
struct SplitOf {
  int32_t multiple;
  bool alongX;
};
constexpr SplitOf Split(int kind, int32_t orientation) {
  const bool horizontal = kind == 8 || kind == 10;
  const bool across = orientation == 2 || orientation == 3;
  // The inequality flips the axis for the quarter turns: kind 8 is split along x in orientations 1
  // and 4 and along y in 2 and 3.
  return {kind == 11 ? 4 : 3, horizontal != across};
}

// Pixel sum of the rectangle whose top-left integral entry is `at`, `columns` wide and `rowStep`
// / 51 rows high.
inline uint32_t BoxSum(const uint32_t* at, uint32_t columns, uint32_t rowStep) {
  // The unsigned arithmetic wraps, so the result is right even where the integral itself has
  // overflowed, as long as the rectangle's own sum fits in 32 bits.
  return at[0] - at[columns] - at[rowStep] + at[columns + rowStep];
}

// Offsets are stored unsigned but may stand for a step back: 0xffffffff becomes -1, the entry
// before window.
inline const uint32_t* At(const uint32_t* window, uint32_t offset) {
  return window + static_cast<int32_t>(offset);
}

// classifier is a row within the given score block, not an index in the stage. Row 2, bin 5 is
// score 2 * 48 + 5 = 101, at byte 202.
inline int16_t Score(const uint8_t* table, int32_t classifier, int32_t bin) {
  int16_t v;
  std::memcpy(&v, table + (static_cast<size_t>(classifier) * kFaceBins + bin) * 2, 2);
  return v;
}

// Calls visit(classifier index, kind, feature value) for every classifier, in record order.
template <int kOrientation, typename Visit>
void ForEachValue(const FaceRectStage& stage, const uint32_t* entries, const uint32_t* window,
                  Visit&& visit) {
  int32_t index = 0;
  for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
    const uint32_t count = stage.kindCounts[kind - 1];
    // Entries have a different length for each kind, so the list can only be walked from its
    // start, in the order of the records.
    for (uint32_t n = 0; n < count; ++n, ++index, entries += FaceRect_EntriesOf(kind)) {
      // Every kind starts with the anchor's offset, its columns and its row step. Kinds from 6 on
      // add the offset of a second rectangle, and kind 7 also that one's own columns and row step.
      const uint32_t* anchor = At(window, entries[0]);
      const uint32_t columns = entries[1], rowStep = entries[2];
      uint32_t value = 0;
      if (kind <= 5) {
        const PartGrid& grid = kPartGrids[kind - 1][kOrientation - 1];
        for (int32_t j = 0; j < grid.ny; ++j) {
          for (int32_t i = 0; i < grid.nx; ++i) {
            // The parts are equal in size and lie edge to edge, so columns and rowStep also lead
            // from one to the next. A weight of -1 becomes 2^32 - 1, which still subtracts: parts
            // of 90 and 60 with weights 1 and -1 give 30.
            value += static_cast<uint32_t>(grid.weights[j * grid.nx + i]) *
                     BoxSum(anchor + i * columns + j * rowStep, columns, rowStep);
          }
        }
      } else if (kind == 6) {
        // Both rectangles have the anchor's size here, so a single pair of extents serves them.
        value = BoxSum(At(window, entries[3]), columns, rowStep) - BoxSum(anchor, columns, rowStep);
      } else if (kind == 7) {
        value = BoxSum(At(window, entries[3]), entries[4], entries[5]) -
                BoxSum(anchor, columns, rowStep);
      } else {
        constexpr std::array<SplitOf, 4> kSplits = {Split(8, kOrientation), Split(9, kOrientation),
                                                    Split(10, kOrientation),
                                                    Split(11, kOrientation)};
        const SplitOf split = kSplits[kind - 8];
        const uint32_t m = static_cast<uint32_t>(split.multiple);
        const uint32_t first = split.alongX ? BoxSum(anchor, m * columns, rowStep)
                                            : BoxSum(anchor, columns, m * rowStep);
        // The first rectangle has m times the second's area, and the factor m balances that, so an
        // even surface gives 0: with m = 3, a second rectangle of 40 pixels at brightness 10 gives
        // 3 * 400 - 1200.
        value = m * BoxSum(At(window, entries[3]), columns, rowStep) - first;
      }
      // The cast turns a wrapped total back into a negative value.
      visit(index, kind, static_cast<int32_t>(value));
    }
  }
}

template <int kOrientation>
int32_t StageSum(const FaceRectStage& stage, const uint32_t* entries, uint32_t factor,
                 const uint32_t* window) {
  uint32_t sum = 0;
  // Each score block is packed with the rows of its own kinds, so it needs its own running row
  // number. With two classifiers of kind 1, three of kind 2 and one of kind 5, the last has index
  // 5 but row 2 of lookup1.
  int32_t inBlock1 = 0, inBlock2 = 0;
  ForEachValue<kOrientation>(stage, entries, window, [&](int32_t index, int kind, int32_t value) {
    const FaceQuant q = stage.quant[index];
    // q.offset already has the bias in it, since BuildStages stored kOffsetBias - q0.
    const int32_t bin = FaceBin(q.offset, q.scale, value, factor);
    sum += static_cast<uint32_t>(InBlock1(kind) ? Score(stage.lookup1, inBlock1++, bin)
                                                : Score(stage.lookup2, inBlock2++, bin));
  });
  return static_cast<int32_t>(sum);
}

// A stage as the table gives it: its counts, threshold and score tables, where its records lie,
// and where its classifiers and entries start among all the stages'.
struct StageInfo {
  FaceRectStage stage;
  const uint8_t* records;
  uint32_t firstClassifier;
  uint32_t firstEntry;
};

struct TableStages {
  std::vector<StageInfo> stages;
  // The totals over all stages, from which BuildStages sizes its arrays.
  uint32_t classifiers = 0;
  uint32_t entries = 0;
};

// Reads the stages that follow the table's head. False when their counts disagree with each
// other or with the parent's, or when they do not fill the table to its end.
bool ReadStages(TableReader& in, const FaceRectCascade* parent, uint32_t stageCount,
                TableStages& read) {
  read.stages.resize(stageCount);
  for (uint32_t t = 0; t < stageCount; ++t) {
    StageInfo& info = read.stages[t];
    FaceRectStage& stage = info.stage;
    // A stage is stored as its count, the counts by kind, the threshold, the records, the scores
    // of kinds 1 and 5 and, in a table without a parent, the scores of the other kinds. The reads
    // below must keep this order.
    if (!in.Get(stage.count)) return false;
    // 64 bits, so that the counts cannot wrap round to a matching total.
    uint64_t counted = 0;
    for (uint32_t& count : stage.kindCounts) {
      if (!in.Get(count)) return false;
      counted += count;
    }
    if (!in.Get(stage.threshold) || counted != stage.count || stage.count > 100000) return false;
    if (parent && (parent->stages[t].count != stage.count ||
                   parent->stages[t].kindCounts != stage.kindCounts)) {
      return false;
    }
    info.records = in.here();
    // Taken before this stage is added to the totals, so both are the sum over the stages before
    // it.
    info.firstClassifier = read.classifiers;
    info.firstEntry = read.entries;
    for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
      const uint32_t count = stage.kindCounts[kind - 1];
      // The records are only stepped over; decoding waits until the arrays for all stages have
      // their final size.
      if (!in.Skip(count * RecordBytes(kind))) return false;
      read.entries += count * FaceRect_EntriesOf(kind);
    }
    read.classifiers += stage.count;
    // Kinds 1 and 5, the same choice as InBlock1. The two must change together, or StageSum would
    // read the wrong rows.
    const uint32_t block1 = stage.kindCounts[0] + stage.kindCounts[4];
    stage.lookup1 = in.here();
    if (!in.Skip(block1 * kScoreBytes)) return false;
    if (parent) {
      // Points into the parent's table; the child's own table has no bytes for this block.
      stage.lookup2 = parent->stages[t].lookup2;
    } else {
      stage.lookup2 = in.here();
      if (!in.Skip((stage.count - block1) * kScoreBytes)) return false;
    }
  }
  return in.done();
}

// Gives the cascade the arrays that its stages point into, and reads the rectangles and the
// quantisation of every classifier into them. False for rectangles that do not fit a window of
// `window` pixels or that have a shape the placing does not support.
bool BuildStages(MemoryContext context, const TableStages& read, uint32_t window,
                 int32_t scaleCount, FaceRectCascade& cascade) {
  const auto stageCount = static_cast<uint32_t>(read.stages.size());
  const auto scales = static_cast<size_t>(scaleCount);
  const uint32_t entries = read.entries;
  cascade.stages = Buffer<FaceRectStage>::In(context);
  cascade.stages.Resize(stageCount);
  cascade.geometry = Buffer<FaceRectGeometry>::In(context);
  // One array serves all stages, and each stage points at its first classifier. Every array gets
  // its full size before the loop takes addresses in it, because a later resize could move it.
  cascade.geometry.Resize(read.classifiers);
  cascade.quant = Buffer<FaceQuant>::In(context);
  cascade.quant.Resize(read.classifiers);
  cascade.anchorEntries = Buffer<uint32_t>::In(context);
  cascade.anchorEntries.Resize(size_t{kFaceOrientations} * scales * entries);
  // Zeros only mark the space; real offsets depend on how the rectangles are placed for each
  // scale.
  cascade.anchorEntries.Fill(0);
  cascade.pointerArrays = Buffer<uint32_t*>::In(context);
  cascade.pointerArrays.Resize(size_t{stageCount} * kFaceOrientations * scales);

  for (uint32_t t = 0; t < stageCount; ++t) {
    const StageInfo& info = read.stages[t];
    FaceRectStage stage = info.stage;
    const uint32_t first = info.firstClassifier;
    for (int turn = 0; turn < kFaceOrientations; ++turn) {  // Orientation turn + 1.
      // The pointers are grouped by stage, then orientation, then scale: with 2 scales, those of
      // stage 1, turn 3 start at (1 * 4 + 3) * 2 = 14.
      uint32_t** lists =
          cascade.pointerArrays.data() + (size_t{t} * kFaceOrientations + turn) * scales;
      for (size_t i = 0; i < scales; ++i) {
        // Each pair of orientation and scale owns one run of entries for all stages, and the stage
        // starts at the same place in each run. With 2 scales, turn 1 and scale 0 use run 2.
        lists[i] = cascade.anchorEntries.data() + (turn * scales + i) * entries + info.firstEntry;
      }
      stage.anchors[turn] = lists;
    }
    stage.geometry = cascade.geometry.data() + first;
    stage.quant = cascade.quant.data() + first;
    // ReadStages set lookup1 just past the records, so this reader covers exactly their bytes. It
    // has already stepped over the same number, so the Get calls below cannot run short.
    TableReader records({info.records, static_cast<size_t>(stage.lookup1 - info.records)});
    uint32_t index = first;
    for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
      for (uint32_t n = 0; n < stage.kindCounts[kind - 1]; ++n, ++index) {
        FaceRectGeometry& words = cascade.geometry[index];
        // Kinds with two rectangles leave the remaining words zero.
        words = {};
        for (int r = 0; r < (kind == 5 ? 3 : 2); ++r) {
          uint8_t bytes[4] = {};
          for (uint8_t& byte : bytes) records.Get(byte);
          words[r] = {bytes[0], bytes[1], bytes[2], bytes[3]};
        }
        int32_t q0 = 0;
        uint32_t q1 = 0;
        records.Get(q0);
        records.Get(q1);
        // Tested on the rectangles as read, before anything is placed; a single unsupported one
        // makes the whole load fail.
        if (!FaceRect_Supported(kind, words, window)) return false;
        // Subtracted as unsigned, so an extreme q0 wraps instead of overflowing. A q0 of 192 is
        // kept as 8000.
        cascade.quant[index] = {
            static_cast<int32_t>(static_cast<uint32_t>(kOffsetBias) - static_cast<uint32_t>(q0)),
            q1};
      }
    }
    cascade.stages[t] = stage;
  }
  return true;
}

}  // namespace

FaceRectCascadePtr FaceRectCascade_Load(MemoryContext context, const FaceRectCascade* parent,
                                        std::span<const uint8_t> table, int32_t scaleCount) {
  TableReader in(table);
  TableHead head;
  constexpr uint32_t kLargestWindow = 64;
  // The window must be square because quarter turns exchange its width and height.
  if (!ReadHead(in, kLargestWindow, scaleCount, parent ? parent->stageCount : -1, head) ||
      head.width != head.height) {
    return nullptr;
  }
  TableStages read;
  // The counts are checked before the cascade is created, so a table that fails here costs no
  // buffers in context.
  if (!ReadStages(in, parent, head.stageCount, read)) return nullptr;
  auto cascade = std::make_unique<FaceRectCascade>();
  StartCascade(*cascade, context, head, scaleCount);
  if (!BuildStages(context, read, head.width, scaleCount, *cascade)) return nullptr;
  return cascade;
}

// Index 0 is the largest scale and each step divides by 1.2: with 5 scales the results are about
// 2.0736, 1.728, 1.44, 1.2 and 1. The factors are multiplied in one by one, so the last may differ
// from 1 by rounding; another way of computing the power could round differently.
double FaceRect_WindowScale(int32_t scaleCount, int32_t scaleIndex) {
  double scale = 1.0;
  for (int32_t k = 1; k < scaleCount; ++k) scale *= 1.2;
  for (int32_t k = 0; k < scaleIndex; ++k) scale *= 0.8333333333333334;
  return scale;
}

// The corners apply to every window of this scale and are replaced by the next call, so windows of
// different scales cannot be mixed between calls.
void FaceRectCascade_SetScale(FaceRectCascade& cascade, double scale) {
  FaceCorners_Point(scale, cascade.windowWidth, cascade.windowHeight, cascade.patchSqSum,
                    cascade.sqCorners, cascade.patchSum, cascade.sumCorners, cascade.levelSum16,
                    cascade.sum16Corners);
}

uint32_t FaceRectCascade_WindowFactor(const FaceRectCascade& cascade, uint64_t position,
                                      int32_t scaleIndex) {
  // position holds x in the low 32 bits and y in the high 32, unlike the x + 512 * y of the pixel
  // cascades.
  const auto x = static_cast<int32_t>(position & 0xffffffffu);
  const auto y = static_cast<int32_t>(position >> 32);
  const int32_t sumAt = x + y * cascade.patchSum.cols;
  const auto& corners = cascade.sumCorners;
  const auto sum = static_cast<int32_t>(corners[0][sumAt] - corners[1][sumAt] - corners[2][sumAt] +
                                        corners[3][sumAt]);
  // The squared integral may have another number of columns than the plain one, so it needs an
  // index of its own.
  const int32_t squaresAt = x + y * cascade.patchSqSum.cols;
  uint64_t squares;
  if (cascade.patchSqSum.typeCode() == kFaceTypeS64) {
    uint64_t v[4];
    for (int n = 0; n < 4; ++n) std::memcpy(&v[n], cascade.sqCorners[n] + 8 * squaresAt, 8);
    squares = v[0] - v[1] - v[2] + v[3];
  } else {
    uint32_t v[4];
    for (int n = 0; n < 4; ++n) std::memcpy(&v[n], cascade.sqCorners[n] + 4 * squaresAt, 4);
    // As with the plain sum, the 32-bit differences may wrap; only the result has to fit before it
    // is widened.
    squares = v[0] - v[1] - v[2] + v[3];
  }
  // Area times the sum of squares, less the squared sum: the variance scaled by the squared area.
  // sum is widened before it is multiplied, since a sum of 70000 already has a square above 32
  // bits.
  const int64_t variance =
      static_cast<int64_t>(cascade.areas[scaleIndex] * squares) - static_cast<int64_t>(sum) * sum;
  return FaceContrastFactor(variance);
}

int32_t FaceRectStage_Sum(const FaceRectStage& stage, int32_t orientation, int32_t scaleIndex,
                          uint32_t factor, const uint32_t* window) {
  // Orientations count from 1, the anchor lists from 0.
  const uint32_t* entries = stage.anchors[orientation - 1][scaleIndex];
  // Turns the run-time orientation into a template argument; the default case serves orientation
  // 4.
  switch (orientation) {
    case 1:
      return StageSum<1>(stage, entries, factor, window);
    case 2:
      return StageSum<2>(stage, entries, factor, window);
    case 3:
      return StageSum<3>(stage, entries, factor, window);
    default:
      return StageSum<4>(stage, entries, factor, window);
  }
}

// Walks the entries just as the stage sum does but stops before quantisation, so no contrast
// factor is needed. values must have room for stage.count numbers in record order.
void FaceRectStage_Values(const FaceRectStage& stage, int32_t orientation, int32_t scaleIndex,
                          const uint32_t* window, int32_t* values) {
  const uint32_t* entries = stage.anchors[orientation - 1][scaleIndex];
  auto keep = [values](int32_t index, int, int32_t value) { values[index] = value; };
  switch (orientation) {
    case 1:
      ForEachValue<1>(stage, entries, window, keep);
      break;
    case 2:
      ForEachValue<2>(stage, entries, window, keep);
      break;
    case 3:
      ForEachValue<3>(stage, entries, window, keep);
      break;
    default:
      ForEachValue<4>(stage, entries, window, keep);
      break;
  }
}

int32_t FaceRectCascade_TestWindow(const FaceRectCascade& cascade, uint64_t position,
                                   int32_t orientation, int32_t scaleIndex, uint32_t* score) {
  const uint32_t factor = FaceRectCascade_WindowFactor(cascade, position, scaleIndex);
  // A factor of 0 ends the test before any stage runs. The result is 0, the same as for a failure
  // in stage 0, so only 1 means a pass.
  if (factor == 0) {
    *score = 0;
    return 0;
  }
  const auto x = static_cast<int32_t>(position & 0xffffffffu);
  const auto y = static_cast<int32_t>(position >> 32);
  const uint32_t* window =
      reinterpret_cast<const uint32_t*>(cascade.patchSum.data) + x + y * cascade.patchSum.cols;
  int32_t total = 0;
  for (int32_t t = 0; t < cascade.stageCount; ++t) {
    const FaceRectStage& stage = cascade.stages[t];
    const auto margin = static_cast<int32_t>(
        static_cast<uint32_t>(FaceRectStage_Sum(stage, orientation, scaleIndex, factor, window)) -
        static_cast<uint32_t>(stage.threshold));
    // A sum that only equals the threshold fails, because the margin must be at least 1.
    if (margin < 1) return -t;
    // The shift drops the low 10 bits: a margin of 3000 adds 2, and one below 1024 adds 0.
    total += margin >> 10;
  }
  *score = static_cast<uint32_t>(cascade.stageCount ? total / cascade.stageCount : 0);
  return 1;
}

}  // namespace nimbrel::face
