#include "disparity/matching/correspondence.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include "base/numeric.h"
#include "disparity/matching/left_right_check.h"
#include "disparity/matching/sad_kernels.h"

namespace nimbrel::disparity {
namespace {

// The result does not depend on it. Each stripe pays for one window of rows before its first, so
// there is one for each thread of the engine's pool and no more.
constexpr int kStripes = 4;

// Up to these, a window's sum (at most 62 * 21 * 21) fits 16 bits.
constexpr int kMaxShortCap = 31;
constexpr int kMaxShortWindow = 21;

// Pixels are summed and then judged in batches of this many: each step is one long chain of
// dependent instructions, and only in separate loops do those of neighbouring pixels overlap.
constexpr int kBatch = 32;

constexpr int kParabolaBits = 8;

// The counts of candidates that the 16-bit search has a loop of its own for: those the engine uses.
using UnrolledCounts = std::integer_sequence<int, 32, 48, 64, 80, 96, 112, 128>;

// Where things lie in a padded row: the picture's row with mirrored columns on both sides. The
// search also covers the pixels of the padding that it can, because the left-right check sees them.
struct RowLayout {
  RowLayout(int pictureWidth, const StereoBMParams& params)
      : half(params.SADWindowSize / 2),
        firstLeft(std::max(params.maxDisparity(), 0)),
        firstRight(std::max(-params.maxDisparity(), 0)),
        padding(half + firstLeft),
        width(padding + pictureWidth + half),
        searched(std::min(width - firstRight - params.numDisparities + 1, width - firstLeft)) {}

  int half;        // Of the window's side, rounded down.
  int firstLeft;   // The first column that is searched,
  int firstRight;  // and the right column of its candidate 0, which is the largest disparity.
  int padding;     // Columns before the picture's first.
  int width;
  int searched;  // Columns.
};

// One padded row. Its end pixels repeat for half a window more, so that reads need no clamping.
class PaddedRow {
 public:
  PaddedRow(const RowLayout& layout, uint8_t value)
      : layout_(layout), pixels_(layout.width + 2 * layout.half, value) {}

  const uint8_t* data() const { return pixels_.data() + layout_.half; }

  void Load(ConstView8 picture, int y) {
    const uint8_t* const source = picture.rowData(MirrorIndex(y, picture.height));
    uint8_t* const row = pixels_.data() + layout_.half + layout_.padding;
    std::copy_n(source, picture.width, row);
    const int end = picture.width + layout_.half;
    for (int x = -layout_.padding; x < 0; ++x) row[x] = source[MirrorIndex(x, picture.width)];
    for (int x = picture.width; x < end; ++x) row[x] = source[MirrorIndex(x, picture.width)];
    std::fill_n(pixels_.data(), layout_.half, row[-layout_.padding]);
    std::fill_n(row + end, layout_.half, row[end - 1]);
  }

 private:
  RowLayout layout_;
  Buffer<uint8_t> pixels_;
};

// A row of each picture as the window columns see it. Column 0 is the leftmost of the first
// searched pixel's window.
struct RowPair {
  const uint8_t* left;
  const uint8_t* right;
  int rightOffset;

  sad::Comparison operator[](int column) const {
    return {left[column], right + std::max(column + rightOffset, 0)};
  }
};

// The winner of one pixel's candidates with the sums beside it, before sub-pixel refinement.
struct Winners {
  explicit Winners(int count) : candidate(count), before(count), after(count) {}

  static constexpr int32_t kNone = -1;
  Buffer<int32_t> candidate;
  Buffer<int32_t> before;
  Buffer<int32_t> after;
};

// Matches consecutive rows. For every window column it keeps each candidate's sum over the
// window's rows, so that a step down or to the right costs the same for any window size.
template <typename Sum>
class StripeSearch {
 public:
  StripeSearch(ConstView8 left, ConstView8 right, const StereoBMParams& params, int firstRow)
      : left_(left),
        right_(right),
        params_(params),
        layout_(left.width, params),
        columns_(layout_.searched + 2 * layout_.half),
        firstRow_(firstRow),
        enteringLeft_(layout_, params.preFilterCap),
        enteringRight_(layout_, params.preFilterCap),
        leavingLeft_(layout_, params.preFilterCap),
        leavingRight_(layout_, params.preFilterCap),
        columnSums_(static_cast<size_t>(columns_ + 1) * params.numDisparities, 0),
        windowSums_((kBatch + 1) * params.numDisparities),
        columnTexture_(columns_, 0),
        winners_(layout_.searched),
        disparity_(layout_.width, params.invalidValue()),
        cost_(layout_.width, 0),
        confidence_(layout_.width, 0) {
    // Until the window is full the rows that leave it are neutral, and take nothing away.
    for (int y = firstRow - layout_.half; y < firstRow + layout_.half; ++y) {
      Enter(y);
      SlideColumnsDown(columns_);
    }
  }

  // Rows are matched in order, from the first.
  void MatchRow(int y, std::span<int16_t> disparity, std::span<int32_t> confidence) {
    if (y > firstRow_) {
      leavingLeft_.Load(left_, y - layout_.half - 1);
      leavingRight_.Load(right_, y - layout_.half - 1);
    }
    Enter(y + layout_.half);
    FindWinners();
    RejectFlatWindows();
    RefineWinners();
    if (params_.disp12MaxDiff >= 0) {
      validateDisparity(disparity_, cost_, confidence_, params_, rightView_);
    }
    std::copy_n(disparity_.data() + layout_.padding, disparity.size(), disparity.begin());
    std::copy_n(confidence_.data() + layout_.padding, confidence.size(), confidence.begin());
    std::ranges::fill(disparity.last(std::max(params_.minDisparity, 0)), params_.invalidValue());
  }

 private:
  RowPair PairOf(const PaddedRow& left, const PaddedRow& right) const {
    return {left.data() + layout_.firstLeft - layout_.half, right.data(),
            layout_.firstRight - layout_.half};
  }
  RowPair entering() const { return PairOf(enteringLeft_, enteringRight_); }
  RowPair leaving() const { return PairOf(leavingLeft_, leavingRight_); }

  // Column -1 stays 0: it is what leaves the window at the first pixel.
  Sum* ColumnSums(int column) {
    return columnSums_.data() + static_cast<size_t>(column + 1) * params_.numDisparities;
  }

  void Enter(int y) {
    enteringLeft_.Load(left_, y);
    enteringRight_.Load(right_, y);
    const uint8_t* const in = entering().left;
    const uint8_t* const out = leaving().left;
    int32_t* __restrict const texture = columnTexture_.data();
    const int neutral = params_.preFilterCap;
    for (int c = 0, end = columns_; c < end; ++c) {
      texture[c] += std::abs(in[c] - neutral) - std::abs(out[c] - neutral);
    }
  }

  void SlideColumnsDown(int columns) {
    const RowPair in = entering();
    const RowPair out = leaving();
    const int count = params_.numDisparities;
    Sum* sums = ColumnSums(0);
    for (int c = 0; c < columns; ++c, sums += count) sad::SlideDown(sums, in[c], out[c], count);
  }

  // Leaves in the window all columns of the first pixel but the last.
  void StartWindow() {
    const int columns = 2 * layout_.half;
    SlideColumnsDown(columns);
    const std::span<Sum> window(windowSums_.data(), params_.numDisparities);
    std::ranges::fill(window, 0);
    for (int c = 0; c < columns; ++c) {
      std::transform(window.begin(), window.end(), ColumnSums(c), window.begin(), std::plus<Sum>());
    }
  }

  void FindWinners() {
    StartWindow();
    if constexpr (sizeof(Sum) == sizeof(int16_t)) {
      SweepWindowOfKnownCount(UnrolledCounts{});
    } else {
      SweepWindow<0>();
    }
  }

  // With the count known, the loops over the candidates unroll.
  template <int... kCounts>
  void SweepWindowOfKnownCount(std::integer_sequence<int, kCounts...> /*counts*/) {
    const int count = params_.numDisparities;
    const bool known = ((count == kCounts && (SweepWindow<kCounts>(), true)) || ...);
    if (!known) SweepWindow<0>();
  }

  template <int kKnownCount>
  [[gnu::noinline, gnu::flatten]] void SweepWindow() {
    const int count = kKnownCount > 0 ? kKnownCount : params_.numDisparities;
    for (int first = 0; first < layout_.searched; first += kBatch) {
      const int pixels = std::min(kBatch, layout_.searched - first);
      SumBatch(first, pixels, count);
      JudgeBatch(first, pixels, count);
      std::copy_n(windowSums_.data() + pixels * count, count, windowSums_.data());
    }
  }

  void SumBatch(int first, int pixels, int count) {
    const int reach = 2 * layout_.half;
    const RowPair in = entering();
    const RowPair out = leaving();
    int32_t* const cost = cost_.data() + layout_.firstLeft;
    Sum* window = windowSums_.data();
    Sum* column = ColumnSums(first + reach);
    const Sum* passed = ColumnSums(first - 1);
    for (int x = first; x < first + pixels;
         ++x, window += count, column += count, passed += count) {
      cost[x] = sad::SlideRight(window + count, window, column, passed, in[x + reach],
                                out[x + reach], count);
    }
  }

  void JudgeBatch(int first, int pixels, int count) {
    const uint64_t ratio = params_.uniquenessRatio;
    const int32_t* const cost = cost_.data() + layout_.firstLeft + first;
    const Sum* const windows = windowSums_.data() + count;
    std::array<sad::Extent, kBatch> close;
    for (int i = 0; i < pixels; ++i) {
      const uint64_t best = cost[i];
      close[i] =
          sad::ExtentWithin(windows + i * count, Saturate<Sum>(best + best * ratio / 100), count);
    }

    const int lastAllowed = ratio > 0 ? 1 : count;  // How far past the winner a rival may lie.
    int32_t* const candidate = winners_.candidate.data() + first;
    int32_t* const before = winners_.before.data() + first;
    int32_t* const after = winners_.after.data() + first;
    for (int i = 0; i < pixels; ++i) {
      const Sum* const window = windows + i * count;
      // Only the winner's two neighbours may come close, so it is the first or second of them.
      const int winner = close[i].first + (window[close[i].first] != cost[i]);
      const int rivalled = (window[winner] != cost[i]) | (close[i].last > winner + lastAllowed);
      candidate[i] = winner | (rivalled * Winners::kNone);
      // At either end of the range both neighbours are the same one, so nothing is refined.
      before[i] = window[std::abs(winner - 1)];
      after[i] = window[count - 1 - std::abs(count - 2 - winner)];
    }
  }

  void RejectFlatWindows() {
    const int reach = 2 * layout_.half;
    const int threshold = params_.textureThreshold;
    const int32_t* const columns = columnTexture_.data();
    int32_t* const candidate = winners_.candidate.data();
    int texture = 0;
    for (int c = 0; c < reach; ++c) texture += columns[c];
    for (int x = 0, end = layout_.searched; x < end; ++x) {
      texture += columns[x + reach];
      if (texture < threshold) candidate[x] = Winners::kNone;
      texture -= columns[x];
    }
  }

  void RefineWinners() {
    // Wide enough that the quotient truncates as an integer division would.
    using Real = std::conditional_t<sizeof(Sum) == sizeof(int16_t), float, double>;
    constexpr int kOne = 1 << kParabolaBits;
    constexpr int kDroppedBits = kParabolaBits - kDisparityBits;
    const int maxDisparity = params_.maxDisparity();
    const int invalid = params_.invalidValue();
    const int32_t* const candidate = winners_.candidate.data();
    const int32_t* const before = winners_.before.data();
    const int32_t* const after = winners_.after.data();
    const int32_t* const cost = cost_.data() + layout_.firstLeft;
    int32_t* __restrict const disparity = disparity_.data() + layout_.firstLeft;

    for (int x = 0, end = layout_.searched; x < end; ++x) {
      const int slope = after[x] - before[x];
      const int curvature = std::max(after[x] + before[x] - 2 * cost[x] + std::abs(slope), 1);
      const int offset = static_cast<int>(static_cast<Real>(slope) * kOne / curvature);
      const int fine = (maxDisparity - candidate[x]) * kOne + offset;
      const int roundedUp = (fine + (1 << kDroppedBits) - 1) >> kDroppedBits;
      disparity[x] = candidate[x] == Winners::kNone ? invalid : roundedUp;
    }
  }

  const ConstView8 left_;
  const ConstView8 right_;
  const StereoBMParams params_;
  const RowLayout layout_;
  const int columns_;
  const int firstRow_;

  PaddedRow enteringLeft_;
  PaddedRow enteringRight_;
  PaddedRow leavingLeft_;
  PaddedRow leavingRight_;
  Buffer<Sum> columnSums_;  // Candidates of one column lie side by side.
  Buffer<Sum> windowSums_;  // Of the pixel before a batch, and of the batch.
  Buffer<int32_t> columnTexture_;
  Winners winners_;

  // Results for the padded row.
  Buffer<int32_t> disparity_;
  Buffer<int32_t> cost_;
  Buffer<int32_t> confidence_;
  Buffer<RightViewMatch> rightView_;
};

}  // namespace

void findStereoCorrespondenceBM(ParallelEngine* pool, ConstView8 left, ConstView8 right,
                                PlaneView<int16_t> disparity, PlaneView<int32_t> confidence,
                                const StereoBMParams& params) {
  const bool useShorts =
      params.preFilterCap <= kMaxShortCap && params.SADWindowSize <= kMaxShortWindow;
  ForBands(pool, pool ? kStripes : 1, left.height, [&](Rows rows) {
    const auto run = [&](auto search) {
      for (int y : rows) search.MatchRow(y, disparity.row(y), confidence.row(y));
    };
    if (useShorts) {
      run(StripeSearch<int16_t>(left, right, params, rows.top));
    } else {
      run(StripeSearch<int32_t>(left, right, params, rows.top));
    }
  });
}

}  // namespace nimbrel::disparity
