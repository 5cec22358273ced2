/*
 * Turns a guide picture into grid vertices and a symmetric matrix of weights between neighbours,
 * and offers products with such a blur. GridBuilder goes over the cells twice: first it numbers
 * the vertices and assigns each pixel to one, then it looks up neighbours and passes the edges to
 * a counting sort that fills the matrix. Both passes share one table from colour key to vertex,
 * which serves a single cell at a time and has to be all 0 again before the next.
 */
#include "stereo/refine/bilateral_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "base/numeric.h"

namespace nimbrel::stereo {
namespace {

constexpr float kSelfWeight = 10;
constexpr int64_t kLargestFineArea = 97200;  // Larger pictures get coarse cells.
constexpr int kFineCellSide = 5;
constexpr int kCoarseCellSide = 10;

// Bins end at 31, so one step up from the last gives 32, which no key holds, and does not carry
// into the next field.
constexpr int kKeyFieldSize = 64;
constexpr std::array kKeySteps = {1, kKeyFieldSize, Square(kKeyFieldSize)};
// White has the highest key, 31 * 4096 + 31 * 64 + 31 = 128991. The largest step beyond it, to
// 133087, must still be a valid index.
constexpr int kKeyTableSize = ColourKeyOf({255, 255, 255}) + kKeySteps.back() + 1;

// Towards a higher key or an earlier cell; the other five are some other vertex's.
constexpr int kEdgesPerVertex = 5;

template <typename T>
Buffer<T> BufferIn(MemoryContext context, size_t count) {
  auto buffer = Buffer<T>::In(context);
  buffer.Resize(count);
  return buffer;
}

// Finds the vertices cell by cell, and with them the edges to the vertices found before.
class GridBuilder {
 public:
  GridBuilder(ConstView<Triple8> guide, MemoryContext context)
      : guide_(guide),
        context_(context),
        cellSide_(guide.size().area() > kLargestFineArea ? kCoarseCellSide : kFineCellSide),
        cells_{DivideRoundingUp(guide.width, cellSide_), DivideRoundingUp(guide.height, cellSide_)},
        pixelToVertex_(guide.size(), context),
        cellStarts_(BufferIn<int32_t>(context, cells_.area() + 1)),
        keys_(BufferIn<int32_t>(context, guide.size().area())),
        placeOfKey_(BufferIn<uint8_t>(context, kKeyTableSize)) {
    placeOfKey_.Fill(0);
  }

  // weightOf(keyA, keyB, offset in cells) is asked once for each pair of neighbours.
  template <typename WeightOf>
  BilateralGrid Build(const WeightOf& weightOf) && {
    // All vertices have to be found before the first edge, as their final count sizes the edge
    // buffer.
    cellStarts_[0] = 0;
    for (int cell = 0; cell < cells_.area(); ++cell) FindVertices(cell);

    auto edges = BufferIn<SparseTriplet>(context_, size_t{kEdgesPerVertex} * vertexCount_);
    size_t edgeCount = 0;
    for (int cell = 0; cell < cells_.area(); ++cell) {
      FindEdges(cell, [&](int a, int b, Point offset) {
        edges[edgeCount++] = {a, b, weightOf(keys_[a], keys_[b], offset)};
      });
    }
    SparseMsr blur = SymmetricMatrixOf({edges.data(), edgeCount});
    return {std::move(pixelToVertex_), std::move(blur)};
  }

 private:
  void FindVertices(int cell) {
    const Point corner{cell % cells_.width * cellSide_, cell / cells_.width * cellSide_};
    const Rect area = Rect::At(corner, {cellSide_, cellSide_}).ClippedTo(guide_.size());
    const int first = vertexCount_;
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      const Triple8* const colours = guide_.rowData(y);
      int32_t* const vertices = pixelToVertex_.row(y).data();
      for (int x = area.left; x < area.right; ++x) {
        const int32_t key = ColourKeyOf(colours[x]);
        // Places count from 1 because 0 means absent: in a cell whose first vertex is 40, the
        // second new colour gets place 2 and vertex 40 + 2 - 1 = 41.
        if (placeOfKey_[key] == 0) {
          keys_[first + count] = key;
          placeOfKey_[key] = ++count;
        }
        vertices[x] = first + placeOfKey_[key] - 1;
      }
    }
    cellStarts_[cell + 1] = vertexCount_ = first + count;
    ForgetKeys(cell);
  }

  template <typename Link>
  void FindEdges(int cell, const Link& link) {
    const int first = cellStarts_[cell];
    for (int v = first; v < cellStarts_[cell + 1]; ++v) placeOfKey_[keys_[v]] = 1 + v - first;

    // Links `vertex` to the one of this cell that has `key`, if there is one.
    const auto linkTo = [&](int vertex, int32_t key, Point offset) {
      if (placeOfKey_[key] != 0) link(vertex, first + placeOfKey_[key] - 1, offset);
    };
    // Cells are linked only where the keys are equal, so no edge changes both place and colour.
    const auto linkCell = [&](int other, Point offset) {
      for (int v = cellStarts_[other]; v < cellStarts_[other + 1]; ++v) linkTo(v, keys_[v], offset);
    };
    for (int v = first; v < cellStarts_[cell + 1]; ++v) {
      for (const int step : kKeySteps) linkTo(v, keys_[v] + step, {0, 0});
    }
    if (cell >= cells_.width) linkCell(cell - cells_.width, {0, 1});
    if (cell % cells_.width > 0) linkCell(cell - 1, {1, 0});
    ForgetKeys(cell);
  }

  // Clears just the entries in use, which is far less work than refilling a table of 133088 for
  // each cell.
  void ForgetKeys(int cell) {
    for (int v = cellStarts_[cell]; v < cellStarts_[cell + 1]; ++v) placeOfKey_[keys_[v]] = 0;
  }

  // A counting sort of both directions of every edge into their rows.
  SparseMsr SymmetricMatrixOf(std::span<const SparseTriplet> edges) const {
    SparseMsr matrix(vertexCount_, 2 * edges.size(), context_);
    // Holds first the number of neighbours of each vertex, then the place for the next element of
    // its row. Edges 0-1 and 0-2 give counts 2, 1 and 1, so rows 1 and 2 start 2 and 3 places
    // after row 0.
    auto next = BufferIn<int32_t>(context_, vertexCount_);
    next.Fill(0);
    for (const SparseTriplet& edge : edges) {
      ++next[edge.row];
      ++next[edge.column];
    }
    for (int v = 0; v < vertexCount_; ++v) {
      matrix.sa[v] = kSelfWeight;
      matrix.ija[v + 1] = matrix.ija[v] + next[v];
      next[v] = matrix.ija[v];
    }
    const auto append = [&](int row, int column, float value) {
      matrix.sa[next[row]] = value;
      matrix.ija[next[row]++] = column;
    };
    // Elements follow the order of the edges, so the columns within a row need not ascend.
    for (const SparseTriplet& edge : edges) {
      append(edge.row, edge.column, edge.value);
      append(edge.column, edge.row, edge.value);
    }
    return matrix;
  }

  ConstView<Triple8> guide_;
  MemoryContext context_;
  // Declared before the members that are sized by it: initialisation follows this order, not that
  // of the constructor's list.
  int cellSide_;
  Size cells_;
  int vertexCount_ = 0;
  Plane<int32_t> pixelToVertex_;
  Buffer<int32_t> cellStarts_;  // The first vertex of each cell, and then the vertex count.
  Buffer<int32_t> keys_;        // By vertex.

  // For the cell at hand, which of its at most 100 vertices has a key, from 1. All 0 in between.
  Buffer<uint8_t> placeOfKey_;
};

}  // namespace

BilateralGrid BilateralGrid_Build(ConstView<Triple8> guide, MemoryContext context) {
  return GridBuilder(guide, context).Build([](int32_t, int32_t, Point) { return 1.0f; });
}

float BilateralGrid_EdgeWeight(int32_t keyA, int32_t keyB, Point offset, int limit) {
  // Whole-number division rounds the odd case down: with a limit of 4, the next cell gives (8 - 1)
  // / 2 = 3 and a weight of 8, just as one colour bin does with 4 - 1 = 3.
  int exponent = (2 * limit - std::abs(offset.x) - std::abs(offset.y)) / 2;
  for (const int step : kKeySteps) {
    exponent -=
        std::min(std::abs(keyA / step % kKeyFieldSize - keyB / step % kKeyFieldSize), limit);
  }
  return std::ldexp(1.0f, exponent);
}

BilateralGrid BilateralGrid_BuildWeighted(ConstView<Triple8> guide, int limit,
                                          MemoryContext context) {
  return GridBuilder(guide, context).Build([limit](int32_t keyA, int32_t keyB, Point offset) {
    return BilateralGrid_EdgeWeight(keyA, keyB, offset, limit);
  });
}

void BilateralGrid_Blur(AxisBlurs axes, std::span<float> values) {
  Buffer<float> original(values.size());
  Buffer<float> product(values.size());
  // Every axis is applied to this copy, since `values` already holds part of the sum after the
  // first.
  std::ranges::copy(values, original.begin());
  for (float& value : values) value *= kSelfWeight;
  for (const SparseMsr& axis : axes) {
    SparseMsr_Apply(axis, original, product);
    for (size_t v = 0; v < values.size(); ++v) values[v] += product[v];
  }
}

SparseMsr SparseMsr_BlurProduct(AxisBlurs axes, const SparseMsr& matrix) {
  SparseMsr sum = SparseMsr_Multiply(SparseMsr_Diagonal(matrix.size, kSelfWeight), matrix);
  for (const SparseMsr& axis : axes) sum = SparseMsr_Add(sum, SparseMsr_Multiply(axis, matrix));
  return sum;
}

// Gives the same as SparseMsr_BlurProduct up to rounding, but adds first and so multiplies two
// matrices once instead of six times.
SparseMsr SparseMsr_BlurProductSummed(AxisBlurs axes, const SparseMsr& matrix) {
  SparseMsr blur = SparseMsr_Diagonal(matrix.size, kSelfWeight);
  for (const SparseMsr& axis : axes) blur = SparseMsr_Add(blur, axis);
  return SparseMsr_Multiply(blur, matrix);
}

}  // namespace nimbrel::stereo
