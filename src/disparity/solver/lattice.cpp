#include "disparity/solver/lattice.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <span>

#include "base/buffer.h"
#include "base/numeric.h"

namespace nimbrel::disparity {
namespace {

constexpr int kHalves = 2;
constexpr int kMaxTileSize = 254;

// The chroma step for a second build, or `step` when the first is to be kept.
int AdaptedChromaStep(int step, int vertexCount) {
  constexpr int kFewest = 50'000;
  constexpr int kMost = 100'000;
  constexpr int kFarTooMany = 150'000;
  constexpr int kFinestStep = 2;
  constexpr int kCoarsestStep = 16;

  if (vertexCount < kFewest) return step - 2 >= kFinestStep ? step - 2 : step;
  if (vertexCount <= kMost) return step;
  const int coarser = step + (vertexCount > kFarTooMany ? 8 : 4);
  return coarser <= kCoarsestStep ? coarser : step;
}

// Numbers the cells of colour space. A layer of cells that no colour reaches surrounds them, so a
// neighbour is always one stride away.
class ColourGrid {
 public:
  ColourGrid(int lumaStep, int chromaStep) {
    const std::array steps{lumaStep, chromaStep, chromaStep};
    for (int axis = 2; axis >= 0; --axis) {
      strides_[axis] = cellCount_;
      for (int v = 0; v < 256; ++v) offsets_[axis][v] = (v / steps[axis] + 1) * cellCount_;
      cellCount_ *= 255 / steps[axis] + 3;
    }
  }

  int cellCount() const { return cellCount_; }
  const std::array<int, 3>& strides() const { return strides_; }

  // A cell is the sum of these two.
  int LumaOffset(uint8_t luma) const { return offsets_[0][luma]; }
  int ChromaOffset(Pair8 pair) const { return offsets_[1][pair[0]] + offsets_[2][pair[1]]; }

 private:
  int cellCount_ = 1;
  std::array<int, 3> strides_;
  std::array<std::array<int, 256>, 3> offsets_;
};

struct LatticeTile {
  int base = 0;                    // The number of its first vertex.
  std::span<const int32_t> cells;  // Of its vertices.
};

// Which vertex of one tile lies in each cell. One table serves tile after tile.
class CellTable {
 public:
  static constexpr uint16_t kEmpty = 0xFFFF;
  static_assert(Square(kMaxTileSize) < kEmpty);

  void Reset(int cellCount) {
    vertexOfCell_.Resize(cellCount);
    vertexOfCell_.Fill(kEmpty);
  }

  uint16_t& operator[](int cell) { return vertexOfCell_[cell]; }

  void Enter(const LatticeTile& tile) {
    for (size_t i = 0; i < tile.cells.size(); ++i) vertexOfCell_[tile.cells[i]] = i;
  }
  void Remove(const LatticeTile& tile) {
    for (int cell : tile.cells) vertexOfCell_[cell] = kEmpty;
  }

 private:
  Buffer<uint16_t> vertexOfCell_;
};

// The columns of one row of the blur matrix.
struct BlurRow {
  int count = 0;
  std::array<int32_t, kMaxLinks + 1> columns;

  void Add(int vertex) { columns[count++] = vertex; }
};

// Fills the rows of the vertices of the tile at `at`, each in ascending order. Only this tile needs
// a table: the vertices of the four tiles around it look themselves up there.
void LinkTile(ConstView<LatticeTile> tiles, Point at, const ColourGrid& grid, CellTable& table,
              BlurRow* rows) {
  const LatticeTile& tile = tiles.at(at.x, at.y);
  const auto linkTo = [&](int x, int y) {
    if (!Rect::Of(tiles.size()).Contains(Point{x, y})) return;
    int vertex = tiles.at(x, y).base;
    for (int cell : tiles.at(x, y).cells) {
      if (table[cell] != CellTable::kEmpty) rows[table[cell]].Add(vertex);
      ++vertex;
    }
  };

  table.Enter(tile);
  for (size_t i = 0; i < tile.cells.size(); ++i) rows[i].count = 0;
  linkTo(at.x, at.y - 1);
  linkTo(at.x - 1, at.y);
  for (int i = 0; i < std::ssize(tile.cells); ++i) {
    rows[i].Add(tile.base + i);
    for (int stride : grid.strides()) {
      for (int neighbour : {table[tile.cells[i] - stride], table[tile.cells[i] + stride]}) {
        if (neighbour != CellTable::kEmpty) rows[neighbour].Add(tile.base + i);
      }
    }
  }
  linkTo(at.x + 1, at.y);
  linkTo(at.x, at.y + 1);
  table.Remove(tile);
}

// A band of tile rows. Until the halves are joined, it numbers its vertices from 0.
struct LatticeHalf {
  Rows tileRows;
  int vertexCount = 0;
  CellTable table;
  Buffer<int32_t> cells;    // Of its vertices.
  Buffer<int32_t> columns;  // Its rows of the blur matrix, back to back.
  int columnCount = 0;
};

class LatticeBuilder {
 public:
  LatticeBuilder(ParallelEngine* pool, ConstView8 luma, ConstView<Pair8> chroma,
                 BilateralLattice& lattice)
      : pool_(pool),
        luma_(luma),
        chroma_(chroma),
        lattice_(lattice),
        tiles_({DivideRoundingUp(luma.width, lattice.tileSize),
                DivideRoundingUp(luma.height, lattice.tileSize)}) {
    halves_[0].tileRows = {0, tiles_.height() / 2};
    halves_[1].tileRows = {tiles_.height() / 2, tiles_.height()};
  }

  // Finds the vertices and the vertex of each pixel, afresh with every call.
  void Splat(const ColourGrid& grid) {
    ForTasks(pool_, kHalves, [&](int i) { SplatHalf(grid, halves_[i]); });
    lattice_.vertexCount = halves_[0].vertexCount + halves_[1].vertexCount;
  }

  void JoinHalves() {
    const int shift = halves_[0].vertexCount;
    for (int y : halves_[1].tileRows) {
      for (LatticeTile& tile : tiles_.row(y)) tile.base += shift;
    }
    for (int y = halves_[1].tileRows.top * lattice_.tileSize; y < luma_.height; ++y) {
      for (int32_t& vertex : lattice_.pixelVertex.row(y)) vertex += shift;
    }
  }

  // Writes the matrix's compressed arrays directly: sorting triplets would take longer than all
  // the rest of the build.
  void Link(const ColourGrid& grid) {
    SparseMatrix& blur = lattice_.blur;
    blur.resize(lattice_.vertexCount, lattice_.vertexCount);
    ForTasks(pool_, kHalves, [&](int i) { LinkHalf(grid, halves_[i]); });

    int32_t* const rowStarts = blur.outerIndexPtr();
    for (int v = 0; v < lattice_.vertexCount; ++v) rowStarts[v + 1] += rowStarts[v];
    blur.resizeNonZeros(rowStarts[lattice_.vertexCount]);
    ForTasks(pool_, kHalves, [&](int i) {
      const LatticeHalf& half = halves_[i];
      const int start = i == 0 ? 0 : halves_[0].columnCount;
      std::copy_n(half.columns.data(), half.columnCount, blur.innerIndexPtr() + start);
      std::fill_n(blur.valuePtr() + start, half.columnCount, 1.0F);
      const int first = i == 0 ? 0 : halves_[0].vertexCount;
      for (int v = first; v < first + half.vertexCount; ++v) blur.coeffRef(v, v) = kMaxLinks;
    });
  }

 private:
  void SplatHalf(const ColourGrid& grid, LatticeHalf& half) {
    const int side = lattice_.tileSize;
    half.table.Reset(grid.cellCount());
    half.cells.Resize(Size{luma_.width, half.tileRows.count() * side}.area());
    half.vertexCount = 0;
    for (int y : half.tileRows) {
      for (int x = 0; x < tiles_.width(); ++x) {
        const Rect area = Rect::At({x * side, y * side}, {side, side}).ClippedTo(luma_.size());
        const LatticeTile tile = chroma_.size() == luma_.size()
                                     ? LatticeTile_Splat<1>(grid, area, half)
                                     : LatticeTile_Splat<2>(grid, area, half);
        half.table.Remove(tile);
        half.vertexCount += tile.cells.size();
        tiles_.at(x, y) = tile;
      }
    }
  }

  // A chroma pair serves kShare x kShare pixels.
  template <int kShare>
  LatticeTile LatticeTile_Splat(const ColourGrid& grid, Rect area, LatticeHalf& half) {
    const int base = half.vertexCount;
    int32_t* const cells = half.cells.data() + base;
    size_t count = 0;
    std::array<int32_t, kMaxTileSize> chromaOffsets;
    for (int y = area.top; y < area.bottom; ++y) {
      if (y % kShare == 0) {
        const std::span<const Pair8> pairs = chroma_.nearestRow(y / kShare);
        for (int x = 0; x < area.width(); x += kShare) {
          const Pair8 pair = pairs[std::min((area.left + x) / kShare, chroma_.width - 1)];
          std::fill_n(&chromaOffsets[x], kShare, grid.ChromaOffset(pair));
        }
      }
      const uint8_t* const luma = &luma_.at(area.left, y);
      int32_t* const vertices = &lattice_.pixelVertex.at(area.left, y);
      for (int x = 0; x < area.width(); ++x) {
        const int cell = grid.LumaOffset(luma[x]) + chromaOffsets[x];
        uint16_t& vertex = half.table[cell];
        if (vertex == CellTable::kEmpty) {
          vertex = count;
          cells[count++] = cell;
        }
        vertices[x] = base + vertex;
      }
    }
    return {base, {cells, count}};
  }

  // Leaves the length of row v where row v + 1 will start.
  void LinkHalf(const ColourGrid& grid, LatticeHalf& half) {
    half.columns.Resize(size_t{kMaxLinks + 1} * half.vertexCount);
    Buffer<BlurRow> rows(Square(lattice_.tileSize));
    int columnCount = 0;
    for (int y : half.tileRows) {
      for (int x = 0; x < tiles_.width(); ++x) {
        const LatticeTile& tile = tiles_.at(x, y);
        LinkTile(tiles_, {x, y}, grid, half.table, rows.data());
        for (size_t i = 0; i < tile.cells.size(); ++i) {
          std::ranges::copy(rows[i].columns, half.columns.data() + columnCount);
          columnCount += rows[i].count;
          lattice_.blur.outerIndexPtr()[tile.base + i + 1] = rows[i].count;
        }
      }
    }
    half.columnCount = columnCount;
  }

  ParallelEngine* pool_;
  ConstView8 luma_;
  ConstView<Pair8> chroma_;
  BilateralLattice& lattice_;
  Plane<LatticeTile> tiles_;
  std::array<LatticeHalf, kHalves> halves_;
};

}  // namespace

void BilateralLattice_Build(ParallelEngine* pool, ConstView8 luma, ConstView<Pair8> chroma,
                            const LatticeSteps& steps, BilateralLattice& lattice) {
  assert(steps.tileSize >= 2 && steps.tileSize <= kMaxTileSize);
  assert(steps.lumaStep >= 1 && steps.chromaStep >= 1 && !chroma.empty());
  lattice.tileSize = steps.tileSize / 2 * 2;
  lattice.pixelVertex.Resize(luma.size());

  LatticeBuilder builder(pool, luma, chroma, lattice);
  ColourGrid grid(steps.lumaStep, steps.chromaStep);
  builder.Splat(grid);
  const int chromaStep = AdaptedChromaStep(steps.chromaStep, lattice.vertexCount);
  if (chromaStep != steps.chromaStep) {
    grid = ColourGrid(steps.lumaStep, chromaStep);
    builder.Splat(grid);
  }
  builder.JoinHalves();
  builder.Link(grid);
}

}  // namespace nimbrel::disparity
