#include "parallel/team.h"

#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "support/pools.h"

namespace nimbrel {
namespace {

// Every step reads what another part wrote in the step before, without atomics.
void ExpectOrderedSteps(ParallelEngine* pool) {
  constexpr int kSteps = 400;
  std::array<std::array<int, Team::kParts>, 2> counts{};
  Team team(pool);
  for (int step = 0; step < kSteps; ++step) {
    team.Run([&](int part) {
      // Now and then a part is slow enough for the others to fall asleep.
      if (step % 50 == part) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      counts[(step + 1) % 2][part] = counts[step % 2][(part + 1) % Team::kParts] + 1;
    });
  }
  for (int count : counts[0]) EXPECT_EQ(count, kSteps);
}

TEST(Team, FinishesEachStepBeforeTheNext) {
  for (ParallelEngine* pool : test::WithoutAndWithPool()) ExpectOrderedSteps(pool);
}

TEST(Team, WorksAloneWhileThePoolIsBusy) {
  const PoolPtr pool = ParallelEngine_Create(2);
  std::latch release(1);
  std::array<int32_t, 2> blockers;
  for (int32_t& task : blockers) task = ParallelEngine_Submit(pool.get(), [&] { release.wait(); });
  {
    Team team(pool.get());
    int parts = 0;
    team.Run([&](int part) { parts |= 1 << part; });
    EXPECT_EQ(parts, 0b1111);
    release.count_down();
  }
  for (int32_t task : blockers) ParallelEngine_Wait(pool.get(), task);
}

}  // namespace
}  // namespace nimbrel
