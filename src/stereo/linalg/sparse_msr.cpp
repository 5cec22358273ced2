#include "stereo/linalg/sparse_msr.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>
#include <utility>
#include <vector>

#include "base/plane.h"
#include "stereo/imaging/optional_step.h"

namespace nimbrel::stereo {
namespace {

// Builds a matrix row by row from sums of scaled rows of other matrices.
class RowAccumulator {
 public:
  explicit RowAccumulator(int size) : sums_(size), isTouched_(size) {}

  void AddRow(const SparseMsr& matrix, int row, float factor) {
    Add(row, factor * matrix.sa[row]);
    for (int k = matrix.rowBegin(row); k < matrix.rowEnd(row); ++k) {
      Add(matrix.ija[k], factor * matrix.sa[k]);
    }
  }

  void EndRow(int row) {
    for (const int column : touched_) {
      if (sums_[column] != 0) triplets_.push_back({row, column, sums_[column]});
      sums_[column] = 0;
      isTouched_[column] = false;
    }
    touched_.clear();
  }

  SparseMsr Result() const { return SparseMsr_FromTriplets(triplets_, sums_.size()); }

 private:
  void Add(int column, float value) {
    if (!isTouched_[column]) touched_.push_back(column);
    isTouched_[column] = true;
    sums_[column] += value;
  }

  std::vector<float> sums_;
  std::vector<bool> isTouched_;
  std::vector<int> touched_;
  std::vector<SparseTriplet> triplets_;
};

SparseMsr AddScaled(const SparseMsr& a, const SparseMsr& b, float factor) {
  RowAccumulator sum(a.size);
  for (int row = 0; row < a.size; ++row) {
    sum.AddRow(a, row, 1);
    sum.AddRow(b, row, factor);
    sum.EndRow(row);
  }
  return sum.Result();
}

SparseMsr OnesAt(std::span<const int32_t> rows, std::span<const int32_t> columns, int size) {
  if (rows.empty()) return SparseMsr_Diagonal(size, 1);
  std::vector<int32_t> sortedRows(rows.begin(), rows.end());
  std::vector<int32_t> sortedColumns(columns.begin(), columns.end());
  SparsePairs_Sort(sortedRows, sortedColumns);
  std::vector<SparseTriplet> triplets;
  triplets.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) triplets.push_back({sortedRows[i], sortedColumns[i], 1});
  return SparseMsr_FromTriplets(triplets, size);
}

// Both products in one walk over the matrix, whose rows are short and of unforeseeable length.
void ApplyWithTranspose(const SparseMsr& matrix, const float* x, float* product,
                        const float* shadowX, float* transposedProduct) {
  const float* const sa = matrix.sa.data();
  const int32_t* const ija = matrix.ija.data();
  for (int i = 0; i < matrix.size; ++i) transposedProduct[i] = sa[i] * shadowX[i];
  for (int row = 0; row < matrix.size; ++row) {
    const float shadow = shadowX[row];
    float sum = sa[row] * x[row];
    for (int k = ija[row]; k < ija[row + 1]; ++k) {
      sum += sa[k] * x[ija[k]];
      transposedProduct[ija[k]] += sa[k] * shadow;
    }
    product[row] = sum;
  }
}

float Dot(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
}

// out = a + factor b; `out` may be either of them.
void AddScaled(std::span<const float> a, std::span<const float> b, float factor,
               std::span<float> out) {
  std::ranges::transform(a, b, out.begin(), [factor](float u, float v) { return u + factor * v; });
}

// The method runs on the matrix and, as a shadow, on its transpose.
struct Track {
  Track(Plane<float>& work, int firstRow)
      : residual(work.row(firstRow)),
        direction(work.row(firstRow + 1)),
        mapped(work.row(firstRow + 2)) {}

  static constexpr int kRows = 3;
  std::span<float> residual;
  std::span<float> direction;
  std::span<float> mapped;  // The direction after the matrix.
};

bool IterateBiCG(const SparseMsr& matrix, std::span<const float> b, std::span<float> x,
                 MemoryContext context) {
  constexpr int kMaxSteps = 16;
  constexpr float kReduction = 0.001f;

  Plane<float> work({matrix.size, 2 * Track::kRows}, context);
  const Track main(work, 0);
  const Track shadow(work, Track::kRows);
  SparseMsr_Apply(matrix, x, main.mapped);
  for (const auto start : {main.residual, main.direction, shadow.residual, shadow.direction}) {
    AddScaled(b, main.mapped, -1, start);
  }
  float rho = Dot(shadow.residual, main.residual);
  const float goal = kReduction * std::max(rho, 1.0f);

  for (int step = 0; step < kMaxSteps; ++step) {
    ApplyWithTranspose(matrix, main.direction.data(), main.mapped.data(), shadow.direction.data(),
                       shadow.mapped.data());
    const float alpha = rho / Dot(shadow.direction, main.mapped);
    AddScaled(x, main.direction, alpha, x);
    for (const Track& t : {main, shadow}) AddScaled(t.residual, t.mapped, -alpha, t.residual);

    const float previousRho = std::exchange(rho, Dot(main.residual, shadow.residual));
    if (std::abs(rho) < goal) return true;
    const float beta = rho / previousRho;
    for (const Track& t : {main, shadow}) AddScaled(t.residual, t.direction, beta, t.direction);
  }
  return false;
}

}  // namespace

SparseMsr::SparseMsr(int rowCount, size_t offDiagonals, MemoryContext context)
    : size(rowCount), sa(Buffer<float>::In(context)), ija(Buffer<int32_t>::In(context)) {
  sa.Resize(size + 1 + offDiagonals);
  ija.Resize(sa.size());
  std::fill_n(sa.data(), size + 1, 0.0f);
  std::fill_n(ija.data(), size + 1, size + 1);
}

SparseMsr SparseMsr_FromTriplets(std::span<const SparseTriplet> triplets, int size) {
  SparseMsr matrix(size, triplets.size());
  auto triplet = triplets.begin();
  int next = size + 1;
  for (int row = 0; row < size; ++row) {
    for (; triplet != triplets.end() && triplet->row == row; ++triplet) {
      if (triplet->column == row) {
        matrix.sa[row] = triplet->value;
      } else {
        matrix.sa[next] = triplet->value;
        matrix.ija[next++] = triplet->column;
      }
    }
    matrix.ija[row + 1] = next;
  }
  return matrix;
}

SparseMsr SparseMsr_FromEdges(std::span<const int32_t> rows, std::span<const int32_t> columns,
                              int size) {
  return SparseMsr_Add(OnesAt(rows, columns, size), OnesAt(columns, rows, size));
}

void SparsePairs_Sort(std::span<int32_t> keys, std::span<int32_t> companions) {
  std::vector<std::pair<int32_t, int32_t>> pairs(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs[i] = {keys[i], companions[i]};
  std::ranges::sort(pairs);
  for (size_t i = 0; i < keys.size(); ++i) std::tie(keys[i], companions[i]) = pairs[i];
}

SparseMsr SparseMsr_Add(const SparseMsr& a, const SparseMsr& b) { return AddScaled(a, b, 1); }

SparseMsr SparseMsr_Subtract(const SparseMsr& a, const SparseMsr& b) { return AddScaled(a, b, -1); }

SparseMsr SparseMsr_Multiply(const SparseMsr& a, const SparseMsr& b) {
  RowAccumulator product(a.size);
  for (int row = 0; row < a.size; ++row) {
    product.AddRow(b, row, a.sa[row]);
    for (int k = a.rowBegin(row); k < a.rowEnd(row); ++k) product.AddRow(b, a.ija[k], a.sa[k]);
    product.EndRow(row);
  }
  return product.Result();
}

SparseMsr SparseMsr_Diagonal(int size, float value) {
  SparseMsr matrix(size, 0);
  std::fill_n(matrix.sa.data(), size, value);
  return matrix;
}

void SparseMsr_Apply(const SparseMsr& matrix, std::span<const float> x, std::span<float> product) {
  for (int row = 0; row < matrix.size; ++row) {
    float sum = matrix.sa[row] * x[row];
    for (int k = matrix.rowBegin(row); k < matrix.rowEnd(row); ++k) {
      sum += matrix.sa[k] * x[matrix.ija[k]];
    }
    product[row] = sum;
  }
}

bool SparseMsr_SolveBiCG(const SparseMsr& matrix, std::span<const float> b, std::span<float> x,
                         MemoryContext context) {
  bool converged = false;
  if (matrix.size > 0) IfMemoryAllows([&] { converged = IterateBiCG(matrix, b, x, context); });
  return converged;
}

}  // namespace nimbrel::stereo
