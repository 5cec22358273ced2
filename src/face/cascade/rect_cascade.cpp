#include "face/cascade/rect_cascade.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "face/cascade/table_reader.h"

namespace nimbrel::face {
namespace {

constexpr uint32_t kWindow = 20;  // Window side of the shapes FaceRect_Boxes describes.
constexpr size_t kScoreBytes = 2 * kFaceBins;
constexpr int32_t kOffsetBias = 8192;  // The loaded offset is 8192 - q0.

// Entries of one classifier in an anchor list.
constexpr int32_t EntriesOf(int kind) { return kind <= 5 ? 3 : (kind == 7 ? 6 : 4); }
constexpr size_t RecordBytes(int kind) { return kind == 5 ? 20 : 16; }
constexpr bool InBlock1(int kind) { return kind == 1 || kind == 5; }

// The shapes that the preparation knows how to scale; kinds of a horizontal/vertical pair are
// told apart by whether the part is as tall as the whole.
bool Supported(int kind, const FaceRectGeometry& w, uint32_t window) {
  const int rectangles = kind == 5 ? 3 : 2;
  for (int r = 0; r < rectangles; ++r) {
    if (w[r].width < 1 || w[r].height < 1 || w[r].x + w[r].width > static_cast<int>(window) ||
        w[r].y + w[r].height > static_cast<int>(window)) {
      return false;
    }
  }
  switch (kind) {
    case 1:
    case 3:
    case 8:
    case 10:
      return w[1].height == w[0].height;
    case 2:
    case 4:
    case 9:
    case 11:
      return w[1].height != w[0].height;
    case 5:
      return true;
    case 6:
      return w[0].width == w[1].width && w[0].height == w[1].height;
    case 7:
      return w[0].width != w[1].width && w[1].width == w[0].height && w[1].height == w[0].width;
  }
  return false;
}

// The parts of kinds 1 to 5 as a grid inside the whole, with the weight of each part, in
// every orientation: the canonical grid turned as its rectangle is.
struct PartGrid {
  int32_t nx = 0;
  int32_t ny = 0;
  std::array<int32_t, 4> weights{};  // Row by row.
};

constexpr std::array<std::array<PartGrid, kFaceOrientations>, 5> kPartGrids = [] {
  constexpr std::array<PartGrid, 5> canonical = {{{2, 1, {1, -1}},
                                                  {1, 2, {1, -1}},
                                                  {3, 1, {-1, 2, -1}},
                                                  {1, 3, {-1, 2, -1}},
                                                  {2, 2, {1, -1, -1, 1}}}};
  std::array<std::array<PartGrid, kFaceOrientations>, 5> grids{};
  for (int k = 0; k < 5; ++k) {
    const PartGrid& c = canonical[k];
    for (int o = 0; o < kFaceOrientations; ++o) {
      const bool turned = o == 1 || o == 2;
      PartGrid g{turned ? c.ny : c.nx, turned ? c.nx : c.ny, {}};
      for (int j = 0; j < c.ny; ++j) {
        for (int i = 0; i < c.nx; ++i) {
          int ti = i, tj = j;
          if (o == 1) ti = j, tj = c.nx - 1 - i;  // Quarter turn: x from y, y flipped.
          if (o == 2) ti = c.ny - 1 - j, tj = i;  // The other way.
          if (o == 3) ti = c.nx - 1 - i, tj = c.ny - 1 - j;
          g.weights[tj * g.nx + ti] = c.weights[j * c.nx + i];
        }
      }
      grids[k][o] = g;
    }
  }
  return grids;
}();

// Scaling of one window scale.
struct Scaling {
  int32_t f;       // Q10
  int32_t window;  // Scaled window side.
  int32_t operator()(int32_t v) const { return (f * v + 512) >> 10; }
};

// A classifier's rectangles at one scale, before turning. Kinds 1 to 5: the whole and the size
// of a part. Kinds 6 to 11: first and second rectangle (8, 9, 11: the whole and the third or
// quarter; 10: the four-quarter rectangle, the quarter, and where the rest starts in the first).
struct Canonical {
  FaceBox first;
  FaceBox second;
  int32_t partWidth = 0;
  int32_t partHeight = 0;
  int32_t restStart = 0;
};

Canonical CanonicalOf(int kind, const FaceRectGeometry& g, const Scaling& R) {
  const FaceRectWord a = g[0], b = g[1], c = g[2];
  Canonical out;
  auto third = [](int32_t v) { return (v * 1365 + 2048) >> 12; };
  switch (kind) {
    case 1: {
      const int32_t half = (R(a.width) + 1) >> 1;
      out.first = {R(a.x + b.width) - half, R(a.y), 2 * half, R(b.height)};
      out.partWidth = half, out.partHeight = R(b.height);
      break;
    }
    case 2: {
      const int32_t half = (R(a.height) + 1) >> 1;
      out.first = {R(a.x), R(a.y + b.height) - half, R(b.width), 2 * half};
      out.partWidth = R(b.width), out.partHeight = half;
      break;
    }
    case 3: {
      const int32_t t = third(R(a.width));
      out.first = {R(b.x) - t, R(b.y), 3 * t, R(b.height)};
      out.partWidth = t, out.partHeight = R(b.height);
      break;
    }
    case 4: {
      const int32_t t = third(R(a.height));
      out.first = {R(b.x), R(b.y) - t, R(b.width), 3 * t};
      out.partWidth = R(b.width), out.partHeight = t;
      break;
    }
    case 5: {
      const int32_t halfW = (R(a.width) + 1) >> 1, halfH = (R(a.height) + 1) >> 1;
      out.first = {R(c.x) - halfW, R(c.y) - halfH, 2 * halfW, 2 * halfH};
      out.partWidth = halfW, out.partHeight = halfH;
      break;
    }
    case 6: {
      const int32_t w = (R(2 * a.width) + 1) >> 1, h = (R(2 * a.height) + 1) >> 1;
      if (b.x == a.x || b.y == a.y || b.y - a.y == a.height >> 1) {
        out.first = {R(a.x), R(a.y), w, h};
        out.second = {R(b.x), R(b.y), w, h};
      } else if (b.x <= a.x) {  // The second touches the first's bottom-left corner.
        out.second = {R(b.x + a.width) - w, R(b.y), w, h};
        out.first = {R(b.x + a.width), R(b.y) - h, w, h};
      } else {  // The bottom-right corner.
        out.second = {R(b.x), R(b.y), w, h};
        out.first = {R(b.x) - w, R(b.y) - h, w, h};
      }
      break;
    }
    case 7: {
      const int32_t w = R(a.width), h = R(a.height);
      if (b.x > a.x) {
        out.second = {R(b.x), R(b.y), h, w};
        out.first = {R(b.x) - w, R(b.y) - h, w, h};
      } else {
        out.second = {R(b.x + b.width) - h, R(b.y), h, w};
        out.first = {R(b.x + b.width), R(b.y) - h, w, h};
      }
      break;
    }
    case 8: {
      const int32_t t = third(R(a.width));
      out.first = {R(a.x), R(a.y), 3 * t, R(b.height)};
      out.second = {R(b.x), R(a.y), t, R(b.height)};
      break;
    }
    case 9: {
      const int32_t t = third(R(a.height));
      out.first = {R(a.x), R(a.y), R(b.width), 3 * t};
      out.second = {R(a.x), R(b.y), R(b.width), t};
      break;
    }
    case 10: {
      const int32_t q = (R.f * a.width + 512) >> 12, h = R(a.height);
      out.first = {R(a.x), R(a.y), 4 * q, h};
      out.second = {R(b.x), R(a.y), q, h};
      out.restStart = b.x == a.x ? q : 0;
      break;
    }
    case 11: {
      const int32_t q = (R.f * a.height + 512) >> 12;
      out.first = {R(a.x), R(a.y), R(b.width), 4 * q};
      out.second = {R(a.x), R(b.y), R(b.width), q};
      break;
    }
  }
  return out;
}

// Orientation o (1 to 4) of a rectangle of the scaled window, not yet clamped.
FaceBox Turned(FaceBox b, int32_t o, int32_t window) {
  switch (o) {
    case 2:
      return {b.y, window - b.x - b.width, b.height, b.width};
    case 3:
      return {window - b.y - b.height, b.x, b.height, b.width};
    case 4:
      return {window - b.x - b.width, window - b.y - b.height, b.width, b.height};
    default:
      return b;
  }
}

// The quarter turns move a rectangle that starts before the window to its edge.
FaceBox Clamped(FaceBox b, int32_t o) {
  if (o == 2 || o == 3) b.x = std::max(b.x, 0), b.y = std::max(b.y, 0);
  return b;
}

// How kinds 8 to 11 are read: the first rectangle is `multiple` times the second's extent along
// the split axis, which the quarter turns exchange.
struct SplitOf {
  int32_t multiple;
  bool alongX;
};
constexpr SplitOf Split(int kind, int32_t o) {
  const bool horizontal = kind == 8 || kind == 10;
  const bool turned = o == 2 || o == 3;
  return {kind == 11 ? 4 : 3, horizontal != turned};
}

// The rectangles read, turned and clamped; with the entries when `entries` is given.
struct Placed {
  FaceBox first;
  FaceBox second;  // Kinds 6 to 11.
  FaceBox whole;   // Kind 10: the four-quarter rectangle that carries the rest.
  int32_t partWidth = 0;
  int32_t partHeight = 0;
};

Placed Place(int kind, const FaceRectGeometry& g, double s, int32_t o, uint32_t window) {
  const Scaling R{static_cast<int32_t>(s * 1024), static_cast<int32_t>(window * s + 0.5)};
  const Canonical c = CanonicalOf(kind, g, R);
  Placed p;
  if (kind <= 5) {
    p.first = Clamped(Turned(c.first, o, R.window), o);
    const bool turned = o == 2 || o == 3;
    p.partWidth = turned ? c.partHeight : c.partWidth;
    p.partHeight = turned ? c.partWidth : c.partHeight;
    return p;
  }
  p.second = Clamped(Turned(c.second, o, R.window), o);
  if (kind == 10) {
    const FaceBox four = Turned(c.first, o, R.window);
    p.whole = Clamped(four, o);
    const FaceBox rest = Turned(
        {c.first.x + c.restStart, c.first.y, 3 * c.second.width, c.first.height}, o, R.window);
    p.first = {rest.x + p.whole.x - four.x, rest.y + p.whole.y - four.y, rest.width, rest.height};
  } else {
    p.first = Clamped(Turned(c.first, o, R.window), o);
  }
  return p;
}

uint32_t Offset(int32_t x, int32_t y) { return static_cast<uint32_t>(x + kFacePatchStride * y); }

void WriteEntries(int kind, const Placed& p, uint32_t* e) {
  if (kind <= 5) {
    e[0] = Offset(p.first.x, p.first.y);
    e[1] = static_cast<uint32_t>(p.partWidth);
    e[2] = static_cast<uint32_t>(p.partHeight * kFacePatchStride);
    return;
  }
  e[0] = Offset(p.first.x, p.first.y);
  if (kind == 7) {
    e[1] = static_cast<uint32_t>(p.first.width);
    e[2] = static_cast<uint32_t>(p.first.height * kFacePatchStride);
    e[3] = Offset(p.second.x, p.second.y);
    e[4] = static_cast<uint32_t>(p.second.width);
    e[5] = static_cast<uint32_t>(p.second.height * kFacePatchStride);
    return;
  }
  // Kind 6: both rectangles have the second's size; 8 to 11: the first is a multiple of it.
  e[1] = static_cast<uint32_t>(p.second.width);
  e[2] = static_cast<uint32_t>(p.second.height * kFacePatchStride);
  e[3] = Offset(p.second.x, p.second.y);
}

// Pixel sum of the rectangle whose top-left integral entry is `at`, `w` columns and `h` rows of
// the patch integral (h given times the stride).
inline uint32_t BoxSum(const uint32_t* at, uint32_t w, uint32_t h) {
  return at[0] - at[w] - at[h] + at[w + h];
}

inline const uint32_t* At(const uint32_t* window, uint32_t offset) {
  return window + static_cast<int32_t>(offset);
}

inline int16_t Score(const uint8_t* table, int32_t classifier, int32_t bin) {
  int16_t v;
  std::memcpy(&v, table + (static_cast<size_t>(classifier) * kFaceBins + bin) * 2, 2);
  return v;
}

// Calls visit(classifier index, kind, feature value) for every classifier, in record order.
template <int O, typename Visit>
void ForEachValue(const FaceRectStage& stage, const uint32_t* entries, const uint32_t* window,
                  Visit&& visit) {
  int32_t index = 0;
  for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
    const uint32_t count = stage.kindCounts[kind - 1];
    for (uint32_t n = 0; n < count; ++n, ++index, entries += EntriesOf(kind)) {
      const uint32_t* anchor = At(window, entries[0]);
      const uint32_t w = entries[1], h = entries[2];
      uint32_t value = 0;
      if (kind <= 5) {
        const PartGrid& grid = kPartGrids[kind - 1][O - 1];
        for (int32_t j = 0; j < grid.ny; ++j) {
          for (int32_t i = 0; i < grid.nx; ++i) {
            value += static_cast<uint32_t>(grid.weights[j * grid.nx + i]) *
                     BoxSum(anchor + i * w + j * h, w, h);
          }
        }
      } else if (kind == 6) {
        value = BoxSum(At(window, entries[3]), w, h) - BoxSum(anchor, w, h);
      } else if (kind == 7) {
        value = BoxSum(At(window, entries[3]), entries[4], entries[5]) - BoxSum(anchor, w, h);
      } else {
        constexpr std::array<SplitOf, 4> kSplits = {Split(8, O), Split(9, O), Split(10, O),
                                                    Split(11, O)};
        const SplitOf split = kSplits[kind - 8];
        const uint32_t m = static_cast<uint32_t>(split.multiple);
        const uint32_t first = split.alongX ? BoxSum(anchor, m * w, h) : BoxSum(anchor, w, m * h);
        value = m * BoxSum(At(window, entries[3]), w, h) - first;
      }
      visit(index, kind, static_cast<int32_t>(value));
    }
  }
}

template <int O>
int32_t StageSum(const FaceRectStage& stage, const uint32_t* entries, uint32_t factor,
                 const uint32_t* window) {
  uint32_t sum = 0;
  int32_t inBlock1 = 0, inBlock2 = 0;
  ForEachValue<O>(stage, entries, window, [&](int32_t index, int kind, int32_t value) {
    const FaceQuant q = stage.quant[index];
    const int32_t bin = FaceBin(q.offset, q.scale, value, factor);
    sum += static_cast<uint32_t>(InBlock1(kind) ? Score(stage.lookup1, inBlock1++, bin)
                                                : Score(stage.lookup2, inBlock2++, bin));
  });
  return static_cast<int32_t>(sum);
}

}  // namespace

FaceRectCascadePtr FaceRectCascade_Load(MemoryContext context, const FaceRectCascade* parent,
                                        std::span<const uint8_t> table, int32_t scaleCount) {
  TableReader in(table);
  TableHead head;
  constexpr uint32_t kLargestWindow = 64;
  if (!ReadHead(in, kLargestWindow, scaleCount, parent ? parent->stageCount : -1, head) ||
      head.width != head.height) {
    return nullptr;
  }
  const uint32_t stageCount = head.stageCount, width = head.width;

  struct StageInfo {
    FaceRectStage stage;
    const uint8_t* records;
    uint32_t firstClassifier;
    uint32_t firstEntry;
  };
  std::vector<StageInfo> infos(stageCount);
  uint32_t classifiers = 0, entries = 0;
  for (uint32_t t = 0; t < stageCount; ++t) {
    FaceRectStage& stage = infos[t].stage;
    if (!in.Get(stage.count)) return nullptr;
    uint64_t counted = 0;
    for (uint32_t& count : stage.kindCounts) {
      if (!in.Get(count)) return nullptr;
      counted += count;
    }
    if (!in.Get(stage.threshold) || counted != stage.count || stage.count > 100000) return nullptr;
    if (parent && (parent->stages[t].count != stage.count ||
                   parent->stages[t].kindCounts != stage.kindCounts)) {
      return nullptr;
    }
    infos[t].records = in.here();
    infos[t].firstClassifier = classifiers;
    infos[t].firstEntry = entries;
    for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
      const uint32_t count = stage.kindCounts[kind - 1];
      if (!in.Skip(count * RecordBytes(kind))) return nullptr;
      entries += count * EntriesOf(kind);
    }
    classifiers += stage.count;
    const uint32_t block1 = stage.kindCounts[0] + stage.kindCounts[4];
    stage.lookup1 = in.here();
    if (!in.Skip(block1 * kScoreBytes)) return nullptr;
    if (parent) {
      stage.lookup2 = parent->stages[t].lookup2;
    } else {
      stage.lookup2 = in.here();
      if (!in.Skip((stage.count - block1) * kScoreBytes)) return nullptr;
    }
  }
  if (!in.done()) return nullptr;

  auto cascade = std::make_unique<FaceRectCascade>();
  StartCascade(*cascade, context, head, scaleCount);
  const auto scales = static_cast<size_t>(scaleCount);
  cascade->stages = Buffer<FaceRectStage>::In(context);
  cascade->stages.Resize(stageCount);
  cascade->geometry = Buffer<FaceRectGeometry>::In(context);
  cascade->geometry.Resize(classifiers);
  cascade->quant = Buffer<FaceQuant>::In(context);
  cascade->quant.Resize(classifiers);
  cascade->anchorEntries = Buffer<uint32_t>::In(context);
  cascade->anchorEntries.Resize(size_t{kFaceOrientations} * scales * entries);
  cascade->anchorEntries.Fill(0);
  cascade->pointerArrays = Buffer<uint32_t*>::In(context);
  cascade->pointerArrays.Resize(size_t{stageCount} * kFaceOrientations * scales);

  for (uint32_t t = 0; t < stageCount; ++t) {
    FaceRectStage stage = infos[t].stage;
    const uint32_t first = infos[t].firstClassifier;
    for (int o = 0; o < kFaceOrientations; ++o) {
      uint32_t** lists =
          cascade->pointerArrays.data() + (size_t{t} * kFaceOrientations + o) * scales;
      for (size_t i = 0; i < scales; ++i) {
        lists[i] = cascade->anchorEntries.data() + (o * scales + i) * entries + infos[t].firstEntry;
      }
      stage.anchors[o] = lists;
    }
    stage.geometry = cascade->geometry.data() + first;
    stage.quant = cascade->quant.data() + first;
    TableReader records({infos[t].records, static_cast<size_t>(stage.lookup1 - infos[t].records)});
    uint32_t index = first;
    for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
      for (uint32_t n = 0; n < stage.kindCounts[kind - 1]; ++n, ++index) {
        FaceRectGeometry& g = cascade->geometry[index];
        g = {};
        for (int r = 0; r < (kind == 5 ? 3 : 2); ++r) {
          uint8_t bytes[4] = {};
          for (uint8_t& b : bytes) records.Get(b);
          g[r] = {bytes[0], bytes[1], bytes[2], bytes[3]};
        }
        int32_t q0 = 0;
        uint32_t q1 = 0;
        records.Get(q0);
        records.Get(q1);
        if (!Supported(kind, g, width)) return nullptr;
        cascade->quant[index] = {
            static_cast<int32_t>(static_cast<uint32_t>(kOffsetBias) - static_cast<uint32_t>(q0)),
            q1};
      }
    }
    cascade->stages[t] = stage;
  }
  return cascade;
}

double FaceRect_WindowScale(int32_t scaleCount, int32_t i) {
  double s = 1.0;
  for (int32_t k = 1; k < scaleCount; ++k) s *= 1.2;
  for (int32_t k = 0; k < i; ++k) s *= 0.8333333333333334;
  return s;
}

int32_t FaceRect_Boxes(int32_t kind, const FaceRectGeometry& words, double s, int32_t o,
                       std::array<FaceBox, 2>& boxes) {
  if (kind < 1 || kind > kFaceRectKinds || o < 1 || o > 4 || !Supported(kind, words, kWindow)) {
    return 0;
  }
  const Placed p = Place(kind, words, s, o, kWindow);
  boxes[0] = kind == 10 ? p.whole : p.first;
  if (kind <= 5) return 1;
  boxes[1] = p.second;
  return 2;
}

void FaceRectCascade_Prepare(FaceRectCascade& cascade, const FaceImage* patchSum,
                             const FaceImage* patchSqSum, const FaceImage* levelSum16) {
  FaceImage_GetMatrix(patchSum, &cascade.patchSum);
  FaceImage_GetMatrix(patchSqSum, &cascade.patchSqSum);
  FaceImage_GetMatrix(levelSum16, &cascade.levelSum16);
  for (int32_t t = 0; t < cascade.stageCount; ++t) {
    const FaceRectStage& stage = cascade.stages[t];
    for (int32_t i = 0; i < cascade.scaleCount; ++i) {
      const double s = FaceRect_WindowScale(cascade.scaleCount, i);
      uint32_t index = 0;
      uint32_t entry = 0;
      for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
        for (uint32_t n = 0; n < stage.kindCounts[kind - 1]; ++n, ++index) {
          for (int32_t o = 1; o <= kFaceOrientations; ++o) {
            const Placed p = Place(kind, stage.geometry[index], s, o, cascade.windowWidth);
            WriteEntries(kind, p, stage.anchors[o - 1][i] + entry);
          }
          entry += EntriesOf(kind);
        }
      }
    }
  }
}

void FaceRectCascade_SetScale(FaceRectCascade& cascade, double s) {
  FaceCorners_Point(s, cascade.windowWidth, cascade.windowHeight, cascade.patchSqSum,
                    cascade.sqCorners, cascade.patchSum, cascade.sumCorners, cascade.levelSum16,
                    cascade.sum16Corners);
}

uint32_t FaceRectCascade_WindowFactor(const FaceRectCascade& cascade, uint64_t position,
                                      int32_t i) {
  const auto x = static_cast<int32_t>(position & 0xffffffffu);
  const auto y = static_cast<int32_t>(position >> 32);
  const int32_t k = x + y * cascade.patchSum.cols;
  const auto& c = cascade.sumCorners;
  const auto sum = static_cast<int32_t>(c[0][k] - c[1][k] - c[2][k] + c[3][k]);
  const int32_t k2 = x + y * cascade.patchSqSum.cols;
  uint64_t squares;
  if (cascade.patchSqSum.typeCode() == kFaceTypeS64) {
    uint64_t v[4];
    for (int n = 0; n < 4; ++n) std::memcpy(&v[n], cascade.sqCorners[n] + 8 * k2, 8);
    squares = v[0] - v[1] - v[2] + v[3];
  } else {
    uint32_t v[4];
    for (int n = 0; n < 4; ++n) std::memcpy(&v[n], cascade.sqCorners[n] + 4 * k2, 4);
    squares = v[0] - v[1] - v[2] + v[3];
  }
  const int64_t variance =
      static_cast<int64_t>(cascade.areas[i] * squares) - static_cast<int64_t>(sum) * sum;
  return FaceContrastFactor(variance);
}

int32_t FaceRectStage_Sum(const FaceRectStage& stage, int32_t o, int32_t i, uint32_t factor,
                          const uint32_t* window) {
  const uint32_t* entries = stage.anchors[o - 1][i];
  switch (o) {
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

void FaceRectStage_Values(const FaceRectStage& stage, int32_t o, int32_t i, const uint32_t* window,
                          int32_t* values) {
  const uint32_t* entries = stage.anchors[o - 1][i];
  auto keep = [values](int32_t index, int, int32_t value) { values[index] = value; };
  switch (o) {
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

int32_t FaceRectCascade_TestWindow(const FaceRectCascade& cascade, uint64_t position, int32_t o,
                                   int32_t i, uint32_t* score) {
  const uint32_t factor = FaceRectCascade_WindowFactor(cascade, position, i);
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
    const auto margin =
        static_cast<int32_t>(static_cast<uint32_t>(FaceRectStage_Sum(stage, o, i, factor, window)) -
                             static_cast<uint32_t>(stage.threshold));
    if (margin < 1) return -t;
    total += margin >> 10;
  }
  *score = static_cast<uint32_t>(cascade.stageCount ? total / cascade.stageCount : 0);
  return 1;
}

}  // namespace nimbrel::face
