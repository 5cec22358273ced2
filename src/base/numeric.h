// Arithmetic that is defined for every input.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <limits>
#include <utility>

namespace nimbrel {

// The nearest value that `To` can hold.
template <std::integral To, std::integral From>
constexpr To Saturate(From value) {
  using Limits = std::numeric_limits<To>;
  if constexpr (!std::in_range<To>(std::numeric_limits<From>::min())) {
    value = std::max(value, static_cast<From>(Limits::min()));
  }
  if constexpr (!std::in_range<To>(std::numeric_limits<From>::max())) {
    value = std::min(value, static_cast<From>(Limits::max()));
  }
  return static_cast<To>(value);
}

// Truncates toward zero and saturates; NaN gives 0.
template <std::integral To, std::floating_point From>
constexpr To Saturate(From value) {
  using Limits = std::numeric_limits<To>;
  if (value >= static_cast<From>(Limits::max())) return Limits::max();
  if (value > static_cast<From>(Limits::min())) return static_cast<To>(value);
  return value <= static_cast<From>(Limits::min()) ? Limits::min() : To{0};
}

// value / 2^bits, halves rounded up.
template <std::integral T>
constexpr T RoundShift(T value, int bits) {
  return (value + (T{1} << (bits - 1))) >> bits;
}

// For value >= 0 and divisor > 0.
template <std::integral T>
constexpr T DivideRoundingUp(T value, T divisor) {
  return (value + divisor - 1) / divisor;
}

template <std::integral T>
constexpr T RoundUpTo(T value, T multiple) {
  return DivideRoundingUp(value, multiple) * multiple;
}

template <typename T>
constexpr T Square(T value) {
  return value * value;
}

// In the operands' own width, which lets a loop over bytes stay in bytes.
template <std::unsigned_integral T>
constexpr T AbsDiff(T a, T b) {
  const T larger = a > b ? a : b;
  const T smaller = a > b ? b : a;
  return larger - smaller;
}

// The index that position i reads when a row of `count` samples is mirrored about its first and
// last sample: -1 reads 1, and count reads count - 2.
constexpr int MirrorIndex(int i, int count) {
  if (count == 1) return 0;
  while (i < 0 || i >= count) i = i < 0 ? -i : 2 * (count - 1) - i;
  return i;
}

}  // namespace nimbrel
