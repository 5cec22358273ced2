// Running one piece of work in parts on a pool.
//
// These calls return when every part has ended, and then rethrow the first exception of any part.
// Without a pool the same parts run in order on the calling thread; so does a part that the pool
// refuses. How the work is cut never depends on the number of processors.
#pragma once

#include "base/function_ref.h"

namespace nimbrel {

class ParallelEngine;

inline constexpr int kMaxBands = 32;

// The rows [top, bottom) of one band: `for (int y : rows)`.
struct Rows {
  int top = 0;
  int bottom = 0;
  int band = 0;  // Counts from 0, for results or scratch kept per band.

  struct Iterator {
    int y;
    int operator*() const { return y; }
    void operator++() { ++y; }
    friend bool operator==(Iterator, Iterator) = default;
  };

  Iterator begin() const { return {top}; }
  Iterator end() const { return {bottom}; }
  int count() const { return bottom - top; }
};

// How to cut rows into bands; a plain number converts to it.
struct Bands {
  constexpr Bands(int bandCount, int heightMultiple = 1)
      : count(bandCount), multiple(heightMultiple) {}

  int count;     // Brought into 1..kMaxBands.
  int multiple;  // Every band starts at a multiple of this: 2 keeps 2 x 2 blocks together.
};

// Calls body(0) to body(count - 1) side by side, for a count of up to kMaxBands.
void ForTasks(ParallelEngine* pool, int count, FunctionRef<void(int)> body);

// Cuts `rows` into bands of rows / count each, the last taking the rest. Skips empty bands.
void ForBands(ParallelEngine* pool, Bands bands, int rows, FunctionRef<void(Rows)> body);

}  // namespace nimbrel
