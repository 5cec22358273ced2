/*
 * Derives seeds from the name of a piece of work, and supplies the random draws and text
 * formatting built on them.
 */
#include "common.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace nimbrel::face::train {
namespace {

uint64_t Mix(uint64_t a, uint64_t b) {
  uint64_t z = a * 0x9e3779b97f4a7c15ull + b + 0x632be59bd9b4e019ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

uint64_t SeedOf(uint64_t seed, const std::string& name, uint64_t stage, uint64_t purpose,
                uint64_t index) {
  // Each part is mixed into the result of the one before, so swapping stage and purpose gives
  // another seed.
  uint64_t h = seed;
  for (char c : name) h = Mix(h, static_cast<uint8_t>(c));
  return Mix(Mix(Mix(h, stage), purpose), index);
}

double Uniform(FaceRandom& random, double a, double b) { return a + (b - a) * random.Uniform(); }

double Gaussian(FaceRandom& random) {
  // Box-Muller transform; the floor on u keeps the logarithm finite.
  const double u = std::max(random.Uniform(), 1e-12), v = random.Uniform();
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters and the terminator.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

}  // namespace nimbrel::face::train
