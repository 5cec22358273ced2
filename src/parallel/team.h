// Running hundreds of very short steps in parts, such as those of an iterative solver.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/function_ref.h"

namespace nimbrel {

class ParallelEngine;

// Waking a pool's workers takes as long as such a step, so a team borrows them for its lifetime and
// keeps them awake between steps. Whoever is there takes a part, the caller included: a pool that
// is null, small or busy only costs time.
class Team {
 public:
  static constexpr int kParts = 4;

  explicit Team(ParallelEngine* pool);
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  // Calls body(0) to body(kParts - 1) side by side and returns when all have ended. They must not
  // throw.
  void Run(FunctionRef<void(int)> body);

 private:
  static constexpr int kCacheLine = 64;

  // The last step in which somebody took the part.
  struct alignas(kCacheLine) Claim {
    std::atomic<uint32_t> step = 0;
  };

  void Help(int member);
  void TakeParts(int member, uint32_t step);
  void WaitUntil(int member, FunctionRef<bool()> condition);
  void WakeSleepers();

  std::array<Claim, kParts> claims_;
  ParallelEngine* const pool_;
  std::array<int32_t, kParts - 1> helperTasks_;
  const FunctionRef<void(int)>* body_ = nullptr;
  std::atomic<uint32_t> step_ = 0;
  std::atomic<int> unfinished_ = 0;
  std::atomic<bool> dismissed_ = false;

  std::atomic<int> sleepers_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

}  // namespace nimbrel
