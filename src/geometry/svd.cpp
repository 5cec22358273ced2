#include "geometry/svd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/numeric.h"

namespace nimbrel::geometry {
namespace {

constexpr int kMaxSweeps = 30;  // For each singular value.

// Cannot overflow, and unlike std::hypot gives the same bits with every C library.
template <typename T>
T Hypot(T a, T b) {
  const T small = std::min(std::abs(a), std::abs(b));
  const T large = std::max(std::abs(a), std::abs(b));
  return large == 0 ? 0 : large * std::sqrt(1 + Square(small / large));
}

template <typename T>
T WithSignOf(T magnitude, T sign) {
  return sign >= 0 ? magnitude : -magnitude;
}

// Applies a plane rotation to two columns.
template <typename T>
void RotateColumns(Matrix<T>& m, int a, int b, T cosine, T sine) {
  for (int r = 0; r < m.rows(); ++r) {
    const T x = m(r, a);
    const T y = m(r, b);
    m(r, a) = x * cosine + y * sine;
    m(r, b) = y * cosine - x * sine;
  }
}

// Reflects the tail of line `line`, from position `start`, onto its first element, and the later
// lines with it. `at(line, position)` addresses either columns or rows. The tail is left holding
// the reflection's vector; the result is the element that remains.
template <typename T, typename At>
T Reflect(At at, int line, int lines, int start, int length) {
  T scale = 0;
  for (int k = start; k < length; ++k) scale += std::abs(at(line, k));
  if (scale == 0) return 0;

  T squares = 0;
  for (int k = start; k < length; ++k) squares += Square(at(line, k) /= scale);
  const T head = at(line, start);
  const T remaining = -WithSignOf(std::sqrt(squares), head);
  const T norm = head * remaining - squares;
  at(line, start) = head - remaining;

  for (int other = line + 1; other < lines; ++other) {
    T dot = 0;
    for (int k = start; k < length; ++k) dot += at(line, k) * at(other, k);
    const T factor = dot / norm;
    for (int k = start; k < length; ++k) at(other, k) += factor * at(line, k);
  }
  for (int k = start; k < length; ++k) at(line, k) *= scale;
  return scale * remaining;
}

template <typename T>
class Decomposer {
 public:
  explicit Decomposer(Matrix<T> a)
      : m_(a.rows()), n_(a.cols()), u_(std::move(a)), v_(n_, n_), w_(n_), e_(n_) {}

  Svd<T> Run() && {
    Bidiagonalize();
    AccumulateRight();
    AccumulateLeft();
    bool converged = true;
    for (int k = n_ - 1; k >= 0; --k) converged &= Diagonalize(k);
    SortDescending();
    return {std::move(u_), std::move(w_), std::move(v_), converged};
  }

 private:
  void Bidiagonalize() {
    const auto inColumn = [this](int col, int row) -> T& { return u_(row, col); };
    const auto inRow = [this](int row, int col) -> T& { return u_(row, col); };
    T norm = 0;
    for (int i = 0; i < n_; ++i) {
      if (i < m_) {
        w_[i] = Reflect<T>(inColumn, i, n_, i, m_);
        if (i + 1 < n_) e_[i + 1] = Reflect<T>(inRow, i, m_, i + 1, n_);
      }
      norm = std::max(norm, std::abs(w_[i]) + std::abs(e_[i]));
    }
    tolerance_ = norm * std::numeric_limits<T>::epsilon();
  }

  void AccumulateRight() {
    for (int i = n_ - 1; i >= 0; --i) {
      const int next = i + 1;
      if (next < n_ && e_[next] != 0) {
        // Two divisions, since their product could underflow.
        for (int j = next; j < n_; ++j) v_(j, i) = u_(i, j) / u_(i, next) / e_[next];
        for (int j = next; j < n_; ++j) {
          T dot = 0;
          for (int k = next; k < n_; ++k) dot += u_(i, k) * v_(k, j);
          for (int k = next; k < n_; ++k) v_(k, j) += dot * v_(k, i);
        }
      }
      for (int j = next; j < n_; ++j) v_(i, j) = v_(j, i) = 0;
      v_(i, i) = 1;
    }
  }

  void AccumulateLeft() {
    for (int i = std::min(m_, n_) - 1; i >= 0; --i) {
      for (int j = i + 1; j < n_; ++j) u_(i, j) = 0;
      const T inverse = w_[i] != 0 ? 1 / w_[i] : 0;
      for (int j = i + 1; j < n_ && inverse != 0; ++j) {
        T dot = 0;
        for (int k = i + 1; k < m_; ++k) dot += u_(k, i) * u_(k, j);
        const T factor = dot / u_(i, i) * inverse;
        for (int k = i; k < m_; ++k) u_(k, j) += factor * u_(k, i);
      }
      for (int k = i; k < m_; ++k) u_(k, i) *= inverse;
      u_(i, i) += 1;
    }
  }

  // Sweeps until w[k] stands alone; false when it does not get there.
  bool Diagonalize(int k) {
    int top = Split(k);
    for (int sweep = 1; top != k && sweep < kMaxSweeps; ++sweep) {
      Sweep(top, k);
      top = Split(k);
    }
    if (w_[k] < 0) {
      w_[k] = -w_[k];
      for (int r = 0; r < n_; ++r) v_(r, k) = -v_(r, k);
    }
    return top == k;
  }

  // The first row of the unreduced block that ends at k.
  int Split(int k) {
    for (int top = k; top > 0; --top) {
      if (std::abs(e_[top]) <= tolerance_) return top;
      if (std::abs(w_[top - 1]) <= tolerance_) {
        CancelSuperdiagonal(top, k);
        return top;
      }
    }
    return 0;
  }

  // With w[top - 1] zero, rotates e[top] out of the matrix.
  void CancelSuperdiagonal(int top, int k) {
    T cosine = 0;
    T sine = 1;
    for (int i = top; i <= k; ++i) {
      const T f = sine * e_[i];
      e_[i] *= cosine;
      if (std::abs(f) <= tolerance_) return;
      const T length = Hypot(f, w_[i]);
      cosine = w_[i] / length;
      sine = -f / length;
      w_[i] = length;
      RotateColumns(u_, top - 1, i, cosine, sine);
    }
  }

  // The first element of the shifted matrix, the shift taken from the trailing 2 x 2 block.
  T ShiftedHead(int top, int k) const {
    const T y = w_[k - 1];
    const T z = w_[k];
    const T g = e_[k - 1];
    const T h = e_[k];
    const T f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2 * h * y);
    const T root = WithSignOf(Hypot(f, T{1}), f);
    return ((w_[top] - z) * (w_[top] + z) + h * (y / (f + root) - h)) / w_[top];
  }

  // One implicit QR step on rows top..k, chasing the bulge down the diagonal.
  void Sweep(int top, int k) {
    T f = ShiftedHead(top, k);
    T x = w_[top];
    T cosine = 1;
    T sine = 1;
    const auto aim = [&](T along, T across) {
      const T length = Hypot(along, across);
      if (length != 0) {
        cosine = along / length;
        sine = across / length;
      }
      return length;
    };
    for (int j = top; j < k; ++j) {
      const T e = cosine * e_[j + 1];
      e_[j] = aim(f, sine * e_[j + 1]);
      RotateColumns(v_, j, j + 1, cosine, sine);

      const T g = e * cosine - x * sine;
      const T y = w_[j + 1] * cosine;
      w_[j] = aim(x * cosine + e * sine, w_[j + 1] * sine);
      RotateColumns(u_, j, j + 1, cosine, sine);

      f = cosine * g + sine * y;
      x = cosine * y - sine * g;
    }
    e_[top] = 0;
    e_[k] = f;
    w_[k] = x;
  }

  void SortDescending() {
    for (int i = 0; i < n_; ++i) {
      const int largest = static_cast<int>(std::max_element(w_.begin() + i, w_.end()) - w_.begin());
      std::swap(w_[i], w_[largest]);
      u_.SwapCols(i, largest);
      v_.SwapCols(i, largest);
    }
  }

  const int m_;
  const int n_;
  Matrix<T> u_;
  Matrix<T> v_;
  std::vector<T> w_;  // The diagonal.
  std::vector<T> e_;  // e[i] lies above w[i]; e[0] is 0.
  T tolerance_ = 0;
};

}  // namespace

template <typename T>
Svd<T> ComputeSvd(Matrix<T> a) {
  return Decomposer<T>(std::move(a)).Run();
}

template <typename T>
std::optional<Svd<T>> Svd_Decompose(Matrix<T> a) {
  if (a.rows() < a.cols()) {
    std::fputs("#rows must be > #cols \n", stderr);
    return std::nullopt;
  }
  return ComputeSvd(std::move(a));
}

template Svd<float> ComputeSvd(Matrix<float>);
template Svd<double> ComputeSvd(Matrix<double>);
template std::optional<Svd<float>> Svd_Decompose(Matrix<float>);
template std::optional<Svd<double>> Svd_Decompose(Matrix<double>);

}  // namespace nimbrel::geometry
