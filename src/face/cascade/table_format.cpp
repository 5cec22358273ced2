/*
 * Converts cascade models to and from their binary tables, mirrors classifiers left to right and
 * draws random rectangle shapes. A table stores how many classifiers each kind has but not the
 * kind of each record, so the encoders sort a copy of the model by kind and the decoders rebuild
 * the kinds from the counts. Writer and Parser copy values in the machine's byte order without
 * padding, and each encoder and its decoder must keep the same field order. Decoding expects the
 * full layout of a parent table, with the scores that a child table leaves out.
 */
#include "face/cascade/table_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/cascade/model_layout.h"
#include "face/cascade/pixel_cascade.h"

namespace nimbrel::face {
namespace {

// The width of each value comes from the type of the argument, so changing the type of a model
// field that is passed to Put also changes the table format.
class Writer {
 public:
  template <typename T>
  void Put(T value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    // Copied bytewise because `at` need not be aligned for T.
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  void Put(FaceRectWord word) {
    for (uint8_t v : {word.x, word.y, word.width, word.height}) Put(v);
  }
  void Put(const FaceScores& scores) {
    for (int16_t v : scores) Put(v);
  }
  void Header(uint32_t id, size_t stages) {
    Put(id);
    Put(static_cast<uint32_t>(stages));
    Put(static_cast<uint32_t>(kFaceWindow));
    Put(static_cast<uint32_t>(kFaceWindow));
  }
  // Hands over the bytes and ends the writer's use.
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

template <typename Stages>
void SortStages(Stages& stages) {
  for (auto& stage : stages) {
    // The sort is stable: classifiers of one kind keep their order, so sorting an already sorted
    // model changes nothing and the order of a child can keep matching that of its parent.
    std::stable_sort(stage.classifiers.begin(), stage.classifiers.end(),
                     [](const auto& a, const auto& b) { return a.kind < b.kind; });
  }
}

FaceRectWord Mirrored(FaceRectWord w) {
  // The old right edge becomes the new left edge. In a window of 20, x = 3 with width 6 becomes 20
  // - 3 - 6 = 11, and mirroring again gives 3 back.
  return {static_cast<uint8_t>(kFaceWindow - w.x - w.width), w.y, w.width, w.height};
}

}  // namespace

void FaceStages_SortByKind(std::vector<FaceRectStageModel>& stages) { SortStages(stages); }
void FaceStages_SortByKind(std::vector<FacePixelStageModel>& stages) { SortStages(stages); }

std::vector<uint8_t> FaceRectTable_Encode(uint32_t id, const std::vector<FaceRectStageModel>& model,
                                          bool child) {
  // Sorting works on a copy, so the caller's model keeps its order.
  std::vector<FaceRectStageModel> stages = model;
  SortStages(stages);
  Writer out;
  out.Header(id, stages.size());
  for (const FaceRectStageModel& stage : stages) {
    std::array<uint32_t, kFaceRectKinds> counts{};
    // The kind indexes the array directly and must lie in 1 to 11.
    for (const FaceRectClassifier& c : stage.classifiers) ++counts[c.kind - 1];
    out.Put(static_cast<uint32_t>(stage.classifiers.size()));
    for (uint32_t count : counts) out.Put(count);
    out.Put(stage.threshold);
    for (const FaceRectClassifier& c : stage.classifiers) {
      const int rectangles = c.kind == 5 ? 3 : 2;
      for (int r = 0; r < rectangles; ++r) out.Put(c.words[r]);
      out.Put(c.q0);
      out.Put(c.q1);
    }
    // Scores follow all the records, first those of kind 1, then those of kind 5. A child writes
    // these too, since mirroring reverses them; the scores of the other kinds are unchanged by
    // mirroring, and a child omits them. One classifier of kind 1 and one of kind 6 thus carry 192
    // bytes of scores in a parent's stage and 96 in a child's.
    for (int kind : {1, 5}) {
      for (const FaceRectClassifier& c : stage.classifiers) {
        if (c.kind == kind) out.Put(c.scores);
      }
    }
    if (!child) {
      for (const FaceRectClassifier& c : stage.classifiers) {
        if (c.kind != 1 && c.kind != 5) out.Put(c.scores);
      }
    }
  }
  return out.Take();
}

std::vector<uint8_t> FacePixelTable_Encode(uint32_t id,
                                           const std::vector<FacePixelStageModel>& model,
                                           bool child) {
  std::vector<FacePixelStageModel> stages = model;
  SortStages(stages);
  Writer out;
  out.Header(id, stages.size());
  for (const FacePixelStageModel& stage : stages) {
    std::array<uint32_t, kFacePixelKinds> counts{};
    for (const FacePixelClassifier& c : stage.classifiers) ++counts[c.kind - 1];
    out.Put(static_cast<uint32_t>(stage.classifiers.size()));
    // Here the threshold comes before the kind counts, whereas the rectangle table has it after
    // them.
    out.Put(stage.threshold);
    for (uint32_t count : counts) out.Put(count);
    for (const FacePixelClassifier& c : stage.classifiers) {
      // A classifier of kind k has 2 * k points.
      for (int p = 0; p < 2 * c.kind; ++p) out.Put(c.points[p]);
    }
    // Mirroring a pixel classifier moves its points only, so a child stores neither quantisation
    // nor scores.
    if (!child) {
      for (const FacePixelClassifier& c : stage.classifiers) {
        out.Put(c.q0);
        out.Put(c.q1);
      }
      for (const FacePixelClassifier& c : stage.classifiers) out.Put(c.scores);
    }
  }
  return out.Take();
}

namespace {

// Reads values in sequence. A failure is remembered for good and failed reads yield zero, so
// callers can read a whole group of fields and check once afterwards.
class Parser {
 public:
  explicit Parser(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  template <typename T>
  T Get() {
    T value{};
    // at_ never passes the size, so the subtraction cannot wrap; adding sizeof(T) to at_ is done
    // only after this check.
    if (bytes_.size() - at_ < sizeof(T)) {
      failed_ = true;
      return value;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  FaceRectWord Word() {
    // Each initialiser is complete before the next one starts, so the four bytes are read in
    // stored order.
    const uint8_t x = Get<uint8_t>(), y = Get<uint8_t>(), w = Get<uint8_t>(), h = Get<uint8_t>();
    return {x, y, w, h};
  }
  FaceScores Scores() {
    FaceScores scores{};
    for (int16_t& v : scores) v = Get<int16_t>();
    return scores;
  }
  bool good() const { return !failed_; }
  bool done() const { return !failed_ && at_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

// Returns an empty vector on failure, which looks the same as a table with no stages. The id and
// the two window sides are read only to step over them.
std::vector<FaceRectStageModel> FaceRectTable_Decode(std::span<const uint8_t> table) {
  Parser in(table);
  in.Get<uint32_t>();
  const uint32_t count = in.Get<uint32_t>();
  in.Get<uint32_t>();
  in.Get<uint32_t>();
  // Bounds the allocation below before a count from the table is used for it.
  if (!in.good() || count > 1024) return {};
  std::vector<FaceRectStageModel> stages(count);
  for (FaceRectStageModel& stage : stages) {
    const uint32_t n = in.Get<uint32_t>();
    std::array<uint32_t, kFaceRectKinds> counts{};
    uint64_t sum = 0;
    // Summed in 64 bits, so that large counts cannot wrap round to n: two counts of 2^31 would add
    // up to 0 in 32 bits.
    for (uint32_t& c : counts) sum += c = in.Get<uint32_t>();
    stage.threshold = in.Get<int32_t>();
    // With n bounded and equal to the sum, the loops below end soon even when the table is cut
    // short; the zeros they then read are thrown away by a later check.
    if (!in.good() || sum != n || n > 100000) return {};
    for (int kind = 1; kind <= kFaceRectKinds; ++kind) {
      for (uint32_t k = 0; k < counts[kind - 1]; ++k) {
        FaceRectClassifier c;
        c.kind = kind;
        for (int r = 0; r < (kind == 5 ? 3 : 2); ++r) c.words[r] = in.Word();
        c.q0 = in.Get<int32_t>();
        c.q1 = in.Get<uint32_t>();
        stage.classifiers.push_back(c);
      }
    }
    // Two passes over the sorted classifiers restore the order of the score blocks: kinds 1 and 5
    // first, then the others.
    for (int block = 1; block <= 2; ++block) {
      for (FaceRectClassifier& c : stage.classifiers) {
        if ((c.kind == 1 || c.kind == 5) == (block == 1)) c.scores = in.Scores();
      }
    }
  }
  // A table with bytes left over is rejected just like one that is too short.
  if (!in.done()) return {};
  return stages;
}

std::vector<FacePixelStageModel> FacePixelTable_Decode(std::span<const uint8_t> table) {
  Parser in(table);
  in.Get<uint32_t>();
  const uint32_t count = in.Get<uint32_t>();
  in.Get<uint32_t>();
  in.Get<uint32_t>();
  if (!in.good() || count > 1024) return {};
  std::vector<FacePixelStageModel> stages(count);
  for (FacePixelStageModel& stage : stages) {
    const uint32_t n = in.Get<uint32_t>();
    stage.threshold = in.Get<int32_t>();
    std::array<uint32_t, kFacePixelKinds> counts{};
    uint64_t sum = 0;
    for (uint32_t& c : counts) sum += c = in.Get<uint32_t>();
    if (!in.good() || sum != n || n > 100000) return {};
    for (int kind = 1; kind <= kFacePixelKinds; ++kind) {
      for (uint32_t k = 0; k < counts[kind - 1]; ++k) {
        FacePixelClassifier c;
        c.kind = kind;
        for (int p = 0; p < 2 * kind; ++p) c.points[p] = in.Get<uint16_t>();
        stage.classifiers.push_back(c);
      }
    }
    // The quantisation pairs form a block of their own after the points of all classifiers, and
    // the scores form another after that.
    for (FacePixelClassifier& c : stage.classifiers) {
      c.q0 = in.Get<int32_t>();
      c.q1 = in.Get<uint32_t>();
    }
    for (FacePixelClassifier& c : stage.classifiers) c.scores = in.Scores();
  }
  if (!in.done()) return {};
  return stages;
}

// Gives the classifier that responds to a mirrored window as the original does to the plain one.
// For kinds other than 1 and 5, mirroring both rectangles is enough, and scores and quantisation
// stay.
FaceRectClassifier FaceRectClassifier_Mirror(const FaceRectClassifier& classifier) {
  FaceRectClassifier m = classifier;
  const FaceRectGeometry& w = classifier.words;
  switch (classifier.kind) {
    case 1:  // The left half of the mirrored whole.
      m.words[0] = Mirrored(w[0]);
      // Mirroring the left half itself would give the right one. With a whole at x = 4 of width 6,
      // the mirrored whole starts at 10 and the stored half also at 10, not at 13; this is what
      // flips the sign of the value.
      m.words[1] = {m.words[0].x, w[1].y, w[1].width, w[1].height};
      break;
    case 5:  // The top-left and bottom-right quadrants of the mirrored whole.
      m.words[0] = Mirrored(w[0]);
      m.words[1] = {m.words[0].x, w[1].y, w[1].width, w[1].height};
      m.words[2] = {static_cast<uint8_t>(m.words[0].x + w[1].width), w[2].y, w[2].width,
                    w[2].height};
      break;
    default:
      m.words[0] = Mirrored(w[0]);
      m.words[1] = Mirrored(w[1]);
      break;
  }
  if (classifier.kind == 1 || classifier.kind == 5) {
    // The value changes sign: bin b of the parent becomes 47 - b, 47 bins below minus q0.
    std::reverse(m.scores.begin(), m.scores.end());
    // A scale of 0 is treated as 1 to avoid dividing by zero. For q1 = 2^30 a bin is 32 wide; with
    // q0 = -768 the new offset is -(-768 + 47 * 32) = -736. The lower edge of bin b, -768 + 32b,
    // changes sign to 768 - 32b, and (768 - 32b + 736) / 32 = 47 - b.
    const double binWidth = std::ldexp(1.0, 35) / std::max<uint32_t>(classifier.q1, 1);
    // The bins are taken modulo 2^32, so the offset may wrap.
    const int64_t q0 = std::llround(-(classifier.q0 + (kFaceBins - 1) * binWidth));
    m.q0 = static_cast<int32_t>(static_cast<uint32_t>(q0));
  }
  return m;
}

FacePixelClassifier FacePixelClassifier_Mirror(const FacePixelClassifier& classifier) {
  FacePixelClassifier m = classifier;
  for (int p = 0; p < 2 * classifier.kind; ++p) {
    const int code = classifier.points[p];
    // A point code packs x in bits 0 to 4, y in bits 5 to 9 and the level above them. The point
    // spans 2^level pixels across, which the mirroring must subtract: x = 3 at level 1 becomes 20
    // - 3 - 2 = 15 in a window of 20.
    const int x = code & 31, y = (code >> 5) & 31, level = code >> 10;
    m.points[p] = FacePointCode(kFaceWindow - x - (1 << level), y, level);
  }
  return m;
}

// The shapes are built to meet the conditions of FaceRect_Supported for their kind. The order of
// the draws matters: changing it changes the shapes that a given state of `random` yields.
FaceRectGeometry FaceRectShape_Random(int32_t kind, FaceRandom& random) {
  constexpr int kSide = kFaceWindow;
  // A w x h rectangle at a random place, with w and h multiples of the given units.
  auto place = [&random](int unitW, int unitH, int maxW, int maxH) {
    const int w = unitW * (1 + random.Below(maxW / unitW));
    const int h = unitH * (1 + random.Below(maxH / unitH));
    // The + 1 lets the rectangle touch the far edge; one as wide as the window has x = 0 as its
    // only place.
    const int x = random.Below(kSide - w + 1), y = random.Below(kSide - h + 1);
    return FaceRectWord{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w),
                        static_cast<uint8_t>(h)};
  };
  auto word = [](int x, int y, int w, int h) {
    return FaceRectWord{static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(w),
                        static_cast<uint8_t>(h)};
  };
  FaceRectGeometry g{};
  switch (kind) {
    case 1: {
      const FaceRectWord a = place(2, 1, kSide, kSide);
      g = {a, word(a.x, a.y, a.width / 2, a.height)};
      break;
    }
    case 2: {
      const FaceRectWord a = place(1, 2, kSide, kSide);
      g = {a, word(a.x, a.y, a.width, a.height / 2)};
      break;
    }
    case 3: {
      const FaceRectWord a = place(3, 1, 18, kSide);
      // The second word is the middle third, whose start the scaling uses as its fixed point.
      g = {a, word(a.x + a.width / 3, a.y, a.width / 3, a.height)};
      break;
    }
    case 4: {
      const FaceRectWord a = place(1, 3, kSide, 18);
      g = {a, word(a.x, a.y + a.height / 3, a.width, a.height / 3)};
      break;
    }
    case 5: {
      const FaceRectWord a = place(2, 2, kSide, kSide);
      const int w = a.width / 2, h = a.height / 2;
      g = {a, word(a.x, a.y, w, h), word(a.x + w, a.y + h, w, h)};
      break;
    }
    case 6: {  // Two equal rectangles in one row or one column.
      const bool sameRow = random.Below(2) == 0;
      // The side along the shared axis is at most half the window, so two such rectangles can fit
      // next to each other. The second's place is drawn without regard to the first.
      const FaceRectWord a = place(1, 1, sameRow ? kSide / 2 : kSide, sameRow ? kSide : kSide / 2);
      FaceRectWord b = a;
      if (sameRow) {
        b.x = static_cast<uint8_t>(random.Below(kSide - a.width + 1));
      } else {
        b.y = static_cast<uint8_t>(random.Below(kSide - a.height + 1));
      }
      g = {a, b};
      break;
    }
    case 7: {  // The second, transposed, touches a lower corner of the first.
      int w, h;
      do {
        // Equal sides are drawn again because a kind 7 pair must not be square. Two different
        // sides of at most 9 add up to 17 or less, so the ranges below are never empty.
        w = 1 + random.Below(9), h = 1 + random.Below(9);
      } while (w == h);
      const bool right = random.Below(2) == 0;
      const int y = random.Below(kSide - h - w + 1);
      // On the left, the second rectangle begins h before the first, so x starts at h. With w = 4
      // and h = 6, x runs from 0 to 10 for the right corner and from 6 to 16 for the left.
      const int x = right ? random.Below(kSide - w - h + 1) : h + random.Below(kSide - w - h + 1);
      g = {word(x, y, w, h), right ? word(x + w, y + h, h, w) : word(x - h, y + h, h, w)};
      break;
    }
    case 8: {
      const FaceRectWord a = place(3, 1, 18, kSide);
      const int t = a.width / 3;
      g = {a, word(random.Below(2) ? a.x : a.x + 2 * t, a.y, t, a.height)};
      break;
    }
    case 9: {
      const FaceRectWord a = place(1, 3, kSide, 18);
      const int t = a.height / 3;
      g = {a, word(a.x, random.Below(2) ? a.y : a.y + 2 * t, a.width, t)};
      break;
    }
    case 10: {
      const FaceRectWord a = place(4, 1, kSide, kSide);
      const int q = a.width / 4;
      // The quarter sits at either end of the whole, which leaves the other three quarters in one
      // piece.
      g = {a, word(random.Below(2) ? a.x : a.x + 3 * q, a.y, q, a.height)};
      break;
    }
    // Takes kind 11, and any value outside 1 to 11 as well.
    default: {
      const FaceRectWord a = place(1, 4, kSide, kSide);
      const int q = a.height / 4;
      g = {a, word(a.x, random.Below(2) ? a.y : a.y + 3 * q, a.width, q)};
      break;
    }
  }
  return g;
}

}  // namespace nimbrel::face
