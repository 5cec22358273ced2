#include <cmath>
#include <map>
#include <vector>

#include <Eigen/SparseCholesky>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "disparity/prepare/guide.h"
#include "disparity/solver/bilateral_solver.h"
#include "disparity/solver/lattice.h"
#include "support/planes.h"
#include "support/pools.h"
#include "support/scenes.h"

namespace nimbrel::disparity {
namespace {

using test::Near;
using test::SharedPool;
using test::TestPlane;

struct GuidePlanes {
  TestPlane<> luma;
  TestPlane<Pair8> chroma;
};

// Noise over a range of levels that starts at `lowest`.
GuidePlanes NoisyGuide(Size size, int chromaShare, int lowest, int range) {
  GuidePlanes guide{TestPlane<>::Random(size, 1), TestPlane<Pair8>::Random(size / chromaShare, 2)};
  for (const cv::Mat& mat : {guide.luma.mat(), guide.chroma.mat()}) {
    mat.convertTo(mat, -1, range / 255.0, lowest);
  }
  return guide;
}

// The lattice straight from its definition.
struct PlainLattice {
  PlainLattice(const GuidePlanes& guide, const LatticeSteps& steps) {
    const ConstView8 luma = guide.luma;
    const int share = guide.chroma.view().size() == luma.size() ? 1 : 2;
    const int side = steps.tileSize;
    pixelVertex.create(luma.height, luma.width);
    for (int top = 0; top < luma.height; top += side) {
      for (int left = 0; left < luma.width; left += side) {
        for (int i = 0; i < side * side; ++i) {
          const Point p{left + i % side, top + i / side};
          if (!Rect::Of(luma.size()).Contains(p)) continue;
          const Pair8 pair = guide.chroma.view().nearest(p.x / share, p.y / share);
          const std::array place{left / side, top / side, luma.at(p.x, p.y) / steps.lumaStep,
                                 pair[0] / steps.chromaStep, pair[1] / steps.chromaStep};
          pixelVertex(p.y, p.x) = vertices.emplace(place, vertices.size()).first->second;
        }
      }
    }
  }

  Eigen::SparseMatrix<double> Blur() const {
    std::vector<Eigen::Triplet<double>> entries;
    for (const auto& [place, vertex] : vertices) {
      entries.emplace_back(vertex, vertex, 10);
      for (int i = 0; i < 10; ++i) {
        std::array beside = place;
        beside[i / 2] += i % 2 == 0 ? -1 : 1;
        if (vertices.contains(beside)) entries.emplace_back(vertex, vertices.at(beside), 1);
      }
    }
    Eigen::SparseMatrix<double> blur(std::ssize(vertices), std::ssize(vertices));
    blur.setFromTriplets(entries.begin(), entries.end());
    return blur;
  }

  std::map<std::array<int, 5>, int> vertices;
  cv::Mat1i pixelVertex;
};

TEST(Lattice, MatchesItsDefinition) {
  const struct {
    Size size;
    int chromaShare, lowest, range;
    LatticeSteps given, used;
  } cases[] = {{{70, 58}, 2, 100, 30, {24, 12, 4}, {24, 12, 2}},
               {{50, 20}, 1, 0, 20, {25, 12, 3}, {24, 12, 3}},      // One row of tiles.
               {{33, 47}, 2, 235, 20, {8, 5, 7}, {8, 5, 5}},        // Steps that divide 255.
               {{40, 40}, 1, 0, 255, {20, 90, 92}, {20, 90, 90}}};  // No link wraps round an axis.
  for (const auto& c : cases) {
    const GuidePlanes guide = NoisyGuide(c.size, c.chromaShare, c.lowest, c.range);
    const PlainLattice expected(guide, c.used);
    for (ParallelEngine* pool : test::WithoutAndWithPool()) {
      BilateralLattice lattice;
      BilateralLattice_Build(pool, guide.luma, guide.chroma, c.given, lattice);
      ASSERT_EQ(lattice.vertexCount, std::ssize(expected.vertices));
      EXPECT_TRUE(Near(image::AsMat(lattice.pixelVertex), expected.pixelVertex));
      const SparseMatrix blur = expected.Blur().cast<float>();
      EXPECT_EQ((lattice.blur - blur).norm(), 0);
    }
  }
}

TEST(Lattice, CoarsensTheChromaOfABusyPicture) {
  // Each 2 x 2 tile has the first chroma levels 0, 4, 8 and 12: four cells at step 4, two at step 8
  // and two at step 12, which alone keeps the first three together.
  const struct {
    int height, verticesPerTile;
    bool firstThreeJoined;
  } cases[] = {{200, 4, false}, {300, 2, false}, {400, 2, true}};
  for (const auto& c : cases) {
    const Size size{400, c.height};
    Plane<Pair8> chroma(size);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) chroma.at(x, y) = {uint8_t(x % 2 * 4 + y % 2 * 8), 0};
    }
    BilateralLattice lattice;
    BilateralLattice_Build(SharedPool(), Plane8::Filled(size, 0), chroma, {2, 12, 4}, lattice);
    EXPECT_EQ(lattice.vertexCount, size.area() / 4 * c.verticesPerTile);
    EXPECT_EQ(lattice.pixelVertex.at(0, 0) == lattice.pixelVertex.at(0, 1), c.firstThreeJoined);
  }
}

// The same system in double precision, by factorisation.
cv::Mat1b DirectSolution(const PlainLattice& lattice, const cv::Mat1i& confidence,
                         const cv::Mat1b& target, double lambda) {
  const Eigen::SparseMatrix<double> blur = lattice.Blur();
  Eigen::VectorXd m = Eigen::VectorXd::Zero(blur.rows());
  Eigen::VectorXd w = m;
  Eigen::VectorXd b = m;
  for (int i = 0; i < static_cast<int>(target.total()); ++i) {
    m[lattice.pixelVertex(i)] += 1;
    w[lattice.pixelVertex(i)] += confidence(i);
    b[lattice.pixelVertex(i)] += confidence(i) * target(i);
  }
  Eigen::VectorXd n = Eigen::VectorXd::Ones(blur.rows());
  for (int i = 0; i < 10; ++i) n = n.cwiseProduct(m).cwiseQuotient(blur * n).cwiseSqrt().eval();

  Eigen::SparseMatrix<double> system = n.asDiagonal() * blur * n.asDiagonal();
  system *= -lambda * 16384;
  system.diagonal() += w + lambda * 16384 * m;
  const Eigen::VectorXd y = Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>>(system).solve(b);
  cv::Mat1b result(target.size());
  for (int i = 0; i < static_cast<int>(target.total()); ++i) {
    result(i) = static_cast<uint8_t>(std::clamp(y[lattice.pixelVertex(i)], 0.0, 255.0));
  }
  return result;
}

// The layered scene's left picture as the guide, and its disparity with some noise as the target.
struct LayeredProblem {
  static constexpr Size kSize{200, 150};  // Large enough to be shared among threads.

  LayeredProblem()
      : scene(test::MakeLayeredScene(kSize)),
        picture(test::ToCameraFormat(scene.left)),
        guide{TestPlane<>::CopyOf(picture.luma()),
              TestPlane<Pair8>::CopyOf(image::ChromaPairsOf(picture))},
        target(cv::Mat1b(scene.disparity * 28) + TestPlane<>::Random(kSize, 3).mat() / 8),
        confidence(cv::Mat1i(TestPlane<>::Random(kSize, 4).mat()) * 60 + 1000) {}

  TestPlane<> Solve(ParallelEngine* pool, const BilateralSolver* solver) const {
    TestPlane<> map = TestPlane<>::CopyOf(image::ViewOf<uint8_t>(target));
    EXPECT_EQ(BilateralSolver_Solve(pool, solver, image::ViewOf<int32_t>(confidence), map),
              Status::kOk);
    return map;
  }

  test::StereoScene scene;
  test::TestImage picture;
  GuidePlanes guide;
  cv::Mat1b target;
  cv::Mat1i confidence;
};

TEST(Solver, AgreesWithADirectSolveWhateverThePool) {
  const LayeredProblem problem;
  const GuidePlanes& guide = problem.guide;
  std::vector<TestPlane<>> results;
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    const SolverPtr solver = BilateralSolver_Create(pool, guide.luma, guide.chroma);
    results.push_back(problem.Solve(pool, solver.get()));
  }
  EXPECT_TRUE(results[0] == results[1]);
  const cv::Mat1b direct =
      DirectSolution(PlainLattice(guide, {24, 12, 2}), problem.confidence, problem.target, 32);
  EXPECT_TRUE(Near(results[0].mat(), direct, 1));
  // Single precision moves only the values that lie next to a whole number: about one pixel in a
  // thousand truncates to another level. Rounding instead would move about half of them.
  EXPECT_LT(cv::countNonZero(results[0].mat() != direct), direct.total() / 100);
}

// The normaliser by its definition, in single precision: `rounds` times, every n(v) becomes
// sqrt(n(v) m(v) / (blur n)(v)) from the n of the round before. The product sums the neighbours in
// the order of their numbers and then the vertex's own 10 n(v), as the solver does, so that the two
// agree to the last bit.
std::vector<float> PlainNormaliser(const PlainLattice& lattice, int rounds) {
  const Eigen::SparseMatrix<double> blur = lattice.Blur();
  std::vector<float> m(blur.rows(), 0.0F);
  for (int i = 0; i < static_cast<int>(lattice.pixelVertex.total()); ++i) {
    m[lattice.pixelVertex(i)] += 1;
  }
  std::vector<float> n(blur.rows(), 1.0F);
  for (int round = 0; round < rounds; ++round) {
    std::vector<float> next(n.size());
    for (int v = 0; v < blur.outerSize(); ++v) {
      float product = 0;
      for (Eigen::SparseMatrix<double>::InnerIterator it(blur, v); it; ++it) {
        if (it.row() != v) product += n[it.row()];
      }
      product += 10 * n[v];
      next[v] = std::sqrt(n[v] * m[v] / product);
    }
    n = next;
  }
  return n;
}

TEST(Solver, NormalisesInTenRounds) {
  const GuidePlanes guide = NoisyGuide({70, 58}, 2, 100, 30);
  const PlainLattice plain(guide, {24, 12, 2});
  const std::vector<float> expected = PlainNormaliser(plain, 10);
  // The rounds still move n, so that one round less shows.
  ASSERT_NE(PlainNormaliser(plain, 9), expected);
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    const SolverPtr solver = BilateralSolver_Create(pool, guide.luma, guide.chroma);
    EXPECT_EQ(BilateralSolver_Normaliser(*solver), expected);
  }
}

// A guide that fits in one tile makes one vertex, whose value is the confidence-weighted mean of
// all targets. The map takes that value truncated toward zero.
TEST(Solver, TruncatesTheSolutionTowardZero) {
  constexpr Size kSize{22, 14};
  const SolverPtr solver = BilateralSolver_Create(nullptr, Plane8::Filled(kSize, 90),
                                                  Plane<Pair8>::Filled(kSize / 2, {140, 120}));
  const struct {
    uint8_t even, odd;  // Targets of the even and odd columns.
    int evenShare;      // Their confidences are evenShare and 4 - evenShare times 16384.
    uint8_t expected;
  } cases[] = {{10, 11, 1, 10},     // 10.75
               {254, 255, 1, 254},  // 254.75
               {127, 128, 2, 127},  // 127.5
               {0, 1, 3, 0},        // 0.25
               {37, 37, 2, 37}};
  for (const auto& c : cases) {
    Plane<int32_t> confidence(kSize);
    Plane8 map(kSize);
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        const bool even = x % 2 == 0;
        confidence.at(x, y) = (even ? c.evenShare : 4 - c.evenShare) * 16384;
        map.at(x, y) = even ? c.even : c.odd;
      }
    }
    ASSERT_EQ(BilateralSolver_Solve(nullptr, solver.get(), confidence, map), Status::kOk);
    EXPECT_TRUE(Near(image::AsMat(map), cv::Mat1b(kSize.height, kSize.width, c.expected)))
        << int{c.even} << " " << int{c.odd};
  }
}

// The brightening of the depth pipeline's guide: a logarithmic curve of base 1.6, white from 224.
uint8_t Brightened(uint8_t level) {
  const double x = std::max<int>(level, 1) / 255.0 * (1.6 - 1) * (255 / 224.0) + 1;
  return static_cast<uint8_t>(std::min(255.0, std::trunc(std::log(x) / std::log(1.6) * 255 + 0.5)));
}

TEST(Solver, TheDepthPipelinesOwnBrightensItsGuideAndWeighsSmoothnessBy32) {
  const LayeredProblem problem;
  EXPECT_EQ(Brightened(0), 1);
  EXPECT_EQ(Brightened(128), 160);
  EXPECT_EQ(Brightened(223), 254);
  EXPECT_EQ(Brightened(224), 255);

  Guide guide;  // The pipeline's own record.
  guide.luma = Plane8::CopyOf(problem.guide.luma);
  guide.chroma = Plane<Pair8>::CopyOf(problem.guide.chroma);
  GuidePlanes brightened = {TestPlane<>::CopyOf(problem.guide.luma),
                            TestPlane<Pair8>::CopyOf(problem.guide.chroma)};
  for (int y = 0; y < LayeredProblem::kSize.height; ++y) {
    for (int x = 0; x < LayeredProblem::kSize.width; ++x) {
      brightened.luma.at(x, y) = Brightened(brightened.luma.at(x, y));
    }
  }
  const SolverPtr solver = Disparity_AuxThread(test::SharedPool(), guide);
  // Far fewer than 50 000 vertices at the chroma step 4, so the lattice is built again at 2.
  const cv::Mat1b expected =
      DirectSolution(PlainLattice(brightened, {24, 12, 2}), problem.confidence, problem.target, 32);
  EXPECT_TRUE(Near(problem.Solve(test::SharedPool(), solver.get()).mat(), expected, 1));
}

TEST(Solver, SpreadsConfidentValuesAndNeverWraps) {
  constexpr Size kSize{96, 48};
  const GuidePlanes guide = NoisyGuide(kSize, 2, 100, 8);
  const SolverPtr solver = BilateralSolver_Create(nullptr, guide.luma, guide.chroma);
  Plane<int32_t> confidence = Plane<int32_t>::Filled(kSize, 0);

  Plane8 map = Plane8::Filled(kSize, 255);
  ASSERT_EQ(BilateralSolver_Solve(nullptr, solver.get(), confidence, map), Status::kOk);
  EXPECT_EQ(cv::countNonZero(image::AsMat(map)), 0);

  Fill(confidence.view().Crop({0, 0, 24, 48}), 16384);
  Fill(map.view().Crop({0, 0, 24, 48}), 255);
  ASSERT_EQ(BilateralSolver_Solve(nullptr, solver.get(), confidence, map), Status::kOk);
  EXPECT_TRUE(Near(image::AsMat(map), cv::Mat1b(48, 96, 255), 2));

  // A plain guide puts each tile on one vertex, so every vertex asks for the same value. Pixel
  // pairs with the weights 2 and -1 ask for twice the first target less the second: 510 or -255.
  const SolverPtr plain = BilateralSolver_Create(nullptr, Plane8::Filled(kSize, 100),
                                                 Plane<Pair8>::Filled(kSize / 2, {128, 128}));
  const struct { uint8_t weighted, subtracted, expected; } cases[] = {{255, 0, 255}, {0, 255, 0}};
  for (const auto& c : cases) {
    Plane<int32_t> weights(kSize);
    Plane8 solved(kSize);
    for (int y = 0; y < kSize.height; ++y) {
      for (int x = 0; x < kSize.width; ++x) {
        weights.at(x, y) = x % 2 == 0 ? 2 : -1;
        solved.at(x, y) = x % 2 == 0 ? c.weighted : c.subtracted;
      }
    }
    ASSERT_EQ(BilateralSolver_Solve(nullptr, plain.get(), weights, solved), Status::kOk);
    EXPECT_TRUE(Near(image::AsMat(solved), cv::Mat1b(48, 96, c.expected))) << int{c.expected};
  }

  TestPlane<> untouched(kSize);
  EXPECT_EQ(BilateralSolver_Solve(nullptr, nullptr, confidence, untouched), Status::kFailed);
  EXPECT_TRUE(untouched.Untouched());
}

}  // namespace
}  // namespace nimbrel::disparity
