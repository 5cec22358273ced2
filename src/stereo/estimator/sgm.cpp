/*
 * Aggregates a cost volume along four serpentine walks and selects the cheapest disparity from
 * their sum. A walker carries the path costs of one point to the next, adding them to the shared
 * sums at each stop, with a penalty that depends on the picture's gradient between the two points.
 * The sums must be cleared before the first walk and are complete only after the last; the order
 * of the walks in between does not matter, since they only add.
 */
#include "stereo/estimator/sgm.h"

#include <algorithm>
#include <utility>

#include "stereo/estimator/cost_lanes.h"
#include "stereo/estimator/selection.h"

namespace nimbrel::stereo {
namespace {

// Leaves room for a penalty on top: 19998 + 20 still fits a Cost.
constexpr Cost kNeverWins = 19998;
constexpr int kLanes = CostVolume::kLanes;

// Follows one path from point to neighbouring point.
class PathWalker {
 public:
  // Keeps a reference to the job, which must outlive the walker.
  explicit PathWalker(const SgmPathJob& job)
      : job_(job), paths_{PathCosts(job.costs.depth()), PathCosts(job.costs.depth())} {}

  void StartAt(Point p) {
    // With all costs and their least at 0, arriving is free for every disparity, so the point adds
    // just its own costs and the gradient has no effect.
    paths_[current_] = PathCosts(job_.costs.depth());
    Visit(p, 0);
  }

  void StepTo(Point p) {
    // A gradient is stored at the left or upper of its two points, so the smaller coordinates find
    // it in either direction: a step from (5, 2) to (4, 2) reads x at (4, 2). This holds only for
    // steps to a direct neighbour.
    const Plane8& gradients = p.y == at_.y ? job_.gradients.x : job_.gradients.y;
    Visit(p, gradients.at(std::min(p.x, at_.x), std::min(p.y, at_.y)));
  }

 private:
  void Visit(Point p, int gradient) {
    // The two buffers take turns: the step reads the current one and writes the other, which then
    // becomes current.
    PathCosts& next = paths_[1 - current_];
    Sgm_PathStep(paths_[current_], job_.costs.at(p.x, p.y).data(), PenaltiesAcross(gradient), next);
    next.AddTo(reinterpret_cast<uint16_t*>(job_.sums.at(p.x, p.y).data()));
    current_ = 1 - current_;
    at_ = p;
  }

  const SgmPathJob& job_;
  std::array<PathCosts, 2> paths_;
  int current_ = 0;
  Point at_;
};

enum class Lines { kRows, kColumns };
enum class Order { kFromFirst, kFromLast };

void WalkSerpentine(const SgmPathJob& job, Lines lines, Order order) {
  const bool rows = lines == Lines::kRows;
  const auto [length, lineCount] = rows ? job.costs.grid() : job.costs.grid().transposed();
  const auto pointAt = [rows](int line, int i) { return rows ? Point{i, line} : Point{line, i}; };
  const int paired = lineCount / 2 * 2;

  PathWalker walker(job);
  for (int n = 0; n < paired; ++n) {
    const int line = order == Order::kFromFirst ? n : paired - 1 - n;
    for (int i = 0; i < length; ++i) {
      // Turning at the end of each line keeps successive points adjacent, as StepTo requires.
      const Point p = pointAt(line, n % 2 == 0 ? i : length - 1 - i);
      n == 0 && i == 0 ? walker.StartAt(p) : walker.StepTo(p);
    }
  }
  if (paired == lineCount) return;
  for (int i = 0; i < length; ++i) walker.StartAt(pointAt(paired, i));
}

}  // namespace

PathCosts::PathCosts(int depth) : depth_(depth) {
  assert(depth >= 0 && depth <= kMaxDisparityCount);
  // The guards and the unused tail keep this value, so that whole vectors can be loaded beyond
  // either end of the real entries.
  entries_.fill(kNeverWins);
  std::fill_n(data(), depth, 0);
}

void PathCosts::AddTo(uint16_t* sums) const {
  // Reads and writes whole vectors, so `sums` must be padded to a multiple of kLanes.
  for (int i = 0, depth = depth_; i < depth; i += kLanes) {
    const cv::v_uint16x8 path = cv::v_reinterpret_as_u16(cv::v_load(data() + i));
    cv::v_store(sums + i, cv::v_add_wrap(cv::v_load(sums + i), path));
  }
}

void Sgm_PathStep(const PathCosts& previous, const Cost* costs, Penalties penalties,
                  PathCosts& next) {
  const int depth = previous.depth_;
  const CostLanes floor = cv::v_setall_s16(previous.least_);
  const CostLanes step = cv::v_setall_s16(penalties.step);
  const CostLanes jump = floor + cv::v_setall_s16(penalties.jump);

  // Neighbouring disparities come from shifts: a load across two fresh stores would stall.
  CostLanes before = cv::v_setall_s16(kNeverWins);
  CostLanes same = cv::v_load(previous.data());
  CostLanes least = before;
  for (int i = 0; i < depth; i += kLanes) {
    const CostLanes after = cv::v_load(previous.data() + i + kLanes);
    // The first shift yields the entries one disparity lower, the second those one higher.
    const CostLanes beside =
        cv::v_min(cv::v_extract<kLanes - 1>(before, same), cv::v_extract<1>(same, after));
    // Taking off the previous least keeps an arrival between 0 and the jump penalty, so costs do
    // not grow with the length of a path. With previous costs 50, 10, 200, 200, a step of 20 and a
    // jump of 100, the arrivals are 20, 0, 20 and 100.
    const CostLanes arrival = cv::v_min(cv::v_min(same, jump), beside + step) - floor;
    // Resetting the entries past `depth` keeps them out of the least cost and out of the next
    // step's neighbours.
    const CostLanes path = WithPadding(cv::v_load(costs + i) + arrival, i, depth, kNeverWins);
    cv::v_store(next.data() + i, path);
    least = cv::v_min(least, path);
    before = std::exchange(same, after);
  }
  next.least_ = cv::v_reduce_min(least);
}

// `previous` must not be empty or overlap `costs`, because entry i - 1 is read after its
// counterpart in `costs` has been written. Both have the same length.
void Sgm_PathStepInPlace(std::span<const Cost> previous, Penalties penalties,
                         std::span<Cost> costs) {
  const int floor = std::ranges::min(previous);
  for (size_t i = 0; i < costs.size(); ++i) {
    int arrival = std::min<int>(previous[i], floor + penalties.jump);
    if (i > 0) arrival = std::min(arrival, previous[i - 1] + penalties.step);
    if (i + 1 < costs.size()) arrival = std::min(arrival, previous[i + 1] + penalties.step);
    costs[i] += arrival - floor;
  }
}

SgmGradients Sgm_Gradients(ConstView8 picture) {
  SgmGradients gradients = {Plane8(picture.size()), Plane8(picture.size())};
  const auto difference = [](uint8_t a, uint8_t b) { return AbsDiff(a, b); };
  for (int y = 0; y < gradients.x.height(); ++y) {
    const auto row = picture.row(y);
    // The shifted row is one shorter and ends the transform, which is why the last column stays
    // unwritten.
    std::ranges::transform(row, row.subspan(1), gradients.x.row(y).begin(), difference);
    if (y + 1 == picture.height) break;
    std::ranges::transform(row, picture.row(y + 1), gradients.y.row(y).begin(), difference);
  }
  return gradients;
}

void Sgm_PathRowsFromTop(const SgmPathJob& job) {
  WalkSerpentine(job, Lines::kRows, Order::kFromFirst);
}

void Sgm_PathColumnsFromLeft(const SgmPathJob& job) {
  WalkSerpentine(job, Lines::kColumns, Order::kFromFirst);
}

void Sgm_PathRowsFromBottom(const SgmPathJob& job) {
  WalkSerpentine(job, Lines::kRows, Order::kFromLast);
}

void Sgm_PathColumnsFromRight(const SgmPathJob& job) {
  WalkSerpentine(job, Lines::kColumns, Order::kFromLast);
}

int Sgm_Aggregate(const CostVolume& costs, ConstView8 picture, CostVolume& sums, View8 disparity,
                  View8 confidence) {
  const SgmGradients gradients = Sgm_Gradients(picture);
  sums.Resize(costs.grid(), costs.depth());
  // Resize clears only when the shape changes, so sums left from an earlier call have to be
  // removed here.
  sums.Clear();

  const SgmPathJob job = {costs, gradients, sums};
  Sgm_PathRowsFromTop(job);
  Sgm_PathColumnsFromLeft(job);
  Sgm_PathRowsFromBottom(job);
  Sgm_PathColumnsFromRight(job);

  const int64_t total = Sgm_SelectDisparity(sums, {0, sums.height()}, disparity, confidence);
  // Doubling before the division keeps half a unit: a total of 15 over 10 points gives 3, not 2.
  return static_cast<int>(2 * total / costs.grid().area());
}

}  // namespace nimbrel::stereo
