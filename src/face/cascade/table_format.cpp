#include "face/cascade/table_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/cascade/model_layout.h"
#include "face/cascade/pixel_cascade.h"

namespace nimbrel::face {
namespace {

class Writer {
 public:
  template <typename T>
  void Put(T value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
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
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

template <typename Stages>
void SortStages(Stages& stages) {
  for (auto& stage : stages) {
    std::stable_sort(stage.classifiers.begin(), stage.classifiers.end(),
                     [](const auto& a, const auto& b) { return a.kind < b.kind; });
  }
}

FaceRectWord Mirrored(FaceRectWord w) {
  return {static_cast<uint8_t>(kFaceWindow - w.x - w.width), w.y, w.width, w.height};
}

}  // namespace

void FaceStages_SortByKind(std::vector<FaceRectStageModel>& stages) { SortStages(stages); }
void FaceStages_SortByKind(std::vector<FacePixelStageModel>& stages) { SortStages(stages); }

std::vector<uint8_t> FaceRectTable_Encode(uint32_t id, const std::vector<FaceRectStageModel>& model,
                                          bool child) {
  std::vector<FaceRectStageModel> stages = model;
  SortStages(stages);
  Writer out;
  out.Header(id, stages.size());
  for (const FaceRectStageModel& stage : stages) {
    std::array<uint32_t, kFaceRectKinds> counts{};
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
    out.Put(stage.threshold);
    for (uint32_t count : counts) out.Put(count);
    for (const FacePixelClassifier& c : stage.classifiers) {
      for (int p = 0; p < 2 * c.kind; ++p) out.Put(c.points[p]);
    }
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

FaceRectClassifier FaceRectClassifier_Mirror(const FaceRectClassifier& classifier) {
  FaceRectClassifier m = classifier;
  const FaceRectGeometry& w = classifier.words;
  switch (classifier.kind) {
    case 1:  // The left half of the mirrored whole.
      m.words[0] = Mirrored(w[0]);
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
    const int x = code & 31, y = (code >> 5) & 31, level = code >> 10;
    m.points[p] = FacePointCode(kFaceWindow - x - (1 << level), y, level);
  }
  return m;
}

}  // namespace nimbrel::face
