#include "parallel/team.h"

#include <chrono>
#include <thread>

#include "parallel/parallel_engine.h"

namespace nimbrel {
namespace {

// A longer wait means that a member has lost its processor, and may need the waiter's.
constexpr std::chrono::microseconds kLongestSpin{100};

}  // namespace

Team::Team(ParallelEngine* pool) : pool_(pool) {
  // A pool has no more threads than there are processors, and the caller needs one of those.
  const int members = pool != nullptr ? ParallelEngine_GetThreadCount(*pool) : 1;
  for (int member = 1; member < kParts; ++member) {
    helperTasks_[member - 1] =
        member < members ? ParallelEngine_Submit(pool, [this, member] { Help(member); }) : -1;
  }
}

Team::~Team() {
  // Set under the lock, so that a helper on its way to sleep either sees the flag or is waiting
  // when told. By the language's rules WakeSleepers would do, as both are sequentially consistent,
  // but the arm64 emulator that the tests run under lets its look at sleepers_ pass the store, and
  // a helper would then sleep through its dismissal.
  {
    const std::lock_guard lock(mutex_);
    dismissed_ = true;
  }
  changed_.notify_all();
  for (int32_t task : helperTasks_) {
    if (task >= 0) ParallelEngine_Wait(pool_, task);
  }
}

void Team::Run(FunctionRef<void(int)> body) {
  body_ = &body;
  unfinished_ = kParts;
  const uint32_t step = ++step_;
  WakeSleepers();
  TakeParts(0, step);
  WaitUntil(0, [this] { return unfinished_ == 0; });
  body_ = nullptr;
}

void Team::Help(int member) {
  for (uint32_t step = 0; !dismissed_;) {
    WaitUntil(member, [&] { return step_ != step || dismissed_; });
    step = step_;
    TakeParts(member, step);
  }
}

// Each member starts with its own part, whose data is still in its cache. A member that comes late
// finds nothing left to claim.
void Team::TakeParts(int member, uint32_t step) {
  for (int i = 0; i < kParts; ++i) {
    const int part = (member + i) % kParts;
    std::atomic<uint32_t>& claim = claims_[part].step;
    uint32_t previous = step - 1;
    if (claim != previous || !claim.compare_exchange_strong(previous, step)) continue;
    (*body_)(part);
    if (--unfinished_ == 0) WakeSleepers();
  }
}

// On a crowded processor a helper gives way now, rather than being stopped in the middle of a part.
void Team::WaitUntil(int member, FunctionRef<bool()> condition) {
  const auto deadline = std::chrono::steady_clock::now() + kLongestSpin;
  do {
    if (condition()) return;
    if (member != 0) std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);

  std::unique_lock lock(mutex_);
  ++sleepers_;
  changed_.wait(lock, condition);
  --sleepers_;
}

// Only after a read-modify-write of what the sleepers wait for: the arm64 emulator keeps the look
// at sleepers_ behind one of those, though not behind a store.
void Team::WakeSleepers() {
  if (sleepers_ == 0) return;
  const std::lock_guard lock(mutex_);
  changed_.notify_all();
}

}  // namespace nimbrel
