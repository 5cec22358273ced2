#include "disparity/solver/link_graph.h"

#include <numeric>
#include <span>
#include <utility>

namespace nimbrel::disparity {
namespace {

// The vertex itself is among them.
std::span<const int32_t> ColumnsOf(const SparseMatrix& blur, int vertex) {
  const int32_t* const starts = blur.outerIndexPtr();
  return {blur.innerIndexPtr() + starts[vertex], blur.innerIndexPtr() + starts[vertex + 1]};
}

template <int kLinks>
void SumRun(const int32_t* links, const float* values, float* __restrict sums, int count) {
  for (int i = 0; i < count; ++i, links += kLinks) {
    float sum = kLinks > 0 ? values[links[0]] : 0.0F;
    for (int k = 1; k < kLinks; ++k) sum += values[links[k]];
    sums[i] = sum;
  }
}

template <int... kLinks>
constexpr auto SumRunTable(std::integer_sequence<int, kLinks...>) {
  return std::array{&SumRun<kLinks>...};
}

constexpr auto kSumRuns = SumRunTable(std::make_integer_sequence<int, kMaxLinks + 1>());

}  // namespace

LinkGraph::LinkGraph(ParallelEngine* pool, const SparseMatrix& blur)
    : places_(blur.rows()), links_(blur.nonZeros() - blur.rows()) {
  ForTasks(pool, Team::kParts, [&](int part) { SortPart(blur, part); });
  ForTasks(pool, Team::kParts, [&](int part) { CopyLinks(blur, part); });
}

LinkGraph::Range LinkGraph::RangeOf(int part) const {
  const int share = size() / Team::kParts;
  return {part * share, part == Team::kParts - 1 ? size() - part * share : share};
}

void LinkGraph::SortPart(const SparseMatrix& blur, int part) {
  const auto [first, count] = RangeOf(part);
  Census census{};
  for (int v = first; v < first + count; ++v) ++census[ColumnsOf(blur, v).size() - 1];

  Census next;
  std::exclusive_scan(census.begin(), census.end(), next.begin(), first);
  for (int v = first; v < first + count; ++v) places_[v] = next[ColumnsOf(blur, v).size() - 1]++;
  censuses_[part] = census;
  firstLinks_[part] = blur.outerIndexPtr()[first] - first;
}

void LinkGraph::CopyLinks(const SparseMatrix& blur, int part) {
  Census next{firstLinks_[part]};
  for (int k = 0; k < kMaxLinks; ++k) next[k + 1] = next[k] + k * censuses_[part][k];

  const auto [first, count] = RangeOf(part);
  for (int v = first; v < first + count; ++v) {
    const std::span<const int32_t> columns = ColumnsOf(blur, v);
    const int linkCount = std::ssize(columns) - 1;
    int32_t* const links = links_.data() + next[linkCount];
    for (int k = 0; k < linkCount; ++k) links[k] = places_[columns[k + (columns[k] >= v)]];
    next[linkCount] += linkCount;
  }
}

void LinkGraph::SumNeighbours(int part, const float* values, float* sums) const {
  const int32_t* links = links_.data() + firstLinks_[part];
  sums += RangeOf(part).first;
  for (int k = 0; k <= kMaxLinks; ++k) {
    const int count = censuses_[part][k];
    kSumRuns[k](links, values, sums, count);
    links += k * count;
    sums += count;
  }
}

}  // namespace nimbrel::disparity
