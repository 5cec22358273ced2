/*
 * Checks the worker pool, the loops that cut work into bands or chunks, the event and the threads.
 * Latches hold a worker in place, so a full queue or a pending shutdown comes about by design and
 * not by lucky timing. Several tests record results in plain variables and read them after a wait
 * or a join, so they also check that these calls order memory between threads. The band tests run
 * the same body without and with a pool and expect the same result.
 */
#include "parallel/parallel_engine.h"

#include <atomic>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>

#include "parallel/auto_event.h"
#include "parallel/bands.h"
#include "parallel/parallel_for.h"
#include "parallel/thread.h"
#include "runner/faults.h"
#include "support/pools.h"
#include "support/scratch_folder.h"

namespace nimbrel {
namespace {

using Ranges = std::set<std::pair<int, int>>;

// Occupies the only worker of a pool until it is released.
struct BlockedPool {
  // Waiting for `started` makes sure the worker has taken the task, so the queue is empty when a
  // test begins to fill it. The task holds `this`, so the struct must stay where it was built.
  // Release may be called once only, as a latch must not be counted below zero.
  BlockedPool() {
    const auto block = [this] {
      started.count_down();
      released.wait();
    };
    EXPECT_GE(ParallelEngine_Submit(pool.get(), block), 0);
    started.wait();
  }
  void Release() { released.count_down(); }

  std::latch started{1};
  std::latch released{1};
  // Declared last and so destroyed first, while the latches that its task uses still exist.
  PoolPtr pool = ParallelEngine_Create(1);
};

TEST(ParallelEngine, HasNoMoreWorkersThanProcessors) {
  // A request of 0 takes the first number of the pair. Other requests are capped by the second: 4
  // becomes 2 under {1, 2}, but stays 4 under {2, 8} although the first number is 2.
  EXPECT_EQ(ParallelEngine_GetThreadCount(*ParallelEngine_Create(0, {3, 8})), 3);
  EXPECT_EQ(ParallelEngine_GetThreadCount(*ParallelEngine_Create(4, {1, 2})), 2);
  EXPECT_EQ(ParallelEngine_GetThreadCount(*ParallelEngine_Create(4, {2, 8})), 4);
}

TEST(ParallelEngine, IsNullWhenAWorkerCannotStart) {
  // The index counts from zero, so two workers start and the third fails, which leaves creation to
  // give up with threads already running.
  const test::FailNth failure(test::Resource::kThread, 2);
  EXPECT_EQ(ParallelEngine_Create(4, {4, 4}), nullptr);
}

TEST(ParallelEngine, RunsTasksInOrderAndForgetsNoneThatFinished) {
  const PoolPtr pool = ParallelEngine_Create(1);
  std::vector<int> order;
  std::vector<int32_t> ids;
  // A full queue leaves `ids` as it was, so the next round submits the same number again. `order`
  // needs no lock because one worker runs the tasks.
  while (ids.size() < 100) {
    const int n = static_cast<int>(ids.size());
    const int32_t id = ParallelEngine_Submit(pool.get(), [&order, n] { order.push_back(n); });
    if (id != kPoolFull) ids.push_back(id);
  }
  // Waiting for the last task first means that the other 99 have finished before anyone asks for
  // their results.
  for (int i = 99; i >= 0; --i) EXPECT_EQ(ParallelEngine_Wait(pool.get(), ids[i]), 0);
  EXPECT_EQ(order.size(), 100u);
  EXPECT_TRUE(std::ranges::is_sorted(order));

  // The first wait used the id up, so a second one no longer finds it.
  EXPECT_EQ(ParallelEngine_Wait(pool.get(), ids[0]), kPoolNoSuchTask);
  EXPECT_EQ(ParallelEngine_Wait(pool.get(), kPoolFull), kPoolNoSuchTask);
  EXPECT_EQ(ParallelEngine_Wait(nullptr, 0), kPoolNoSuchTask);
  EXPECT_EQ(ParallelEngine_Destroy(nullptr), kPoolNoSuchTask);
}

TEST(ParallelEngine, RefusesThe33rdQueuedTaskAndBandsThenRunOnTheCaller) {
  BlockedPool blocked;
  // The worker is held, so nothing leaves the queue while it fills.
  for (int i = 0; i < kMaxQueuedTasks; ++i)
    ASSERT_GE(ParallelEngine_Submit(blocked.pool.get(), [] {}), 0);
  EXPECT_EQ(ParallelEngine_Submit(blocked.pool.get(), [] {}), kPoolFull);

  // A plain int is enough: with the queue full and the worker held, the bands can only run on this
  // thread.
  int rowsDone = 0;
  ForBands(blocked.pool.get(), 8, 50, [&](Rows rows) { rowsDone += rows.count(); });
  EXPECT_EQ(rowsDone, 50);
  blocked.Release();
}

TEST(ParallelEngine, OneOfTwoDestroyersWinsAndQueuedTasksAreDropped) {
  BlockedPool blocked;
  bool ran = false;
  ASSERT_GE(ParallelEngine_Submit(blocked.pool.get(), [&] { ran = true; }), 0);

  // Taken out of the smart pointer so that its deleter does not destroy the pool a third time.
  ParallelEngine* const pool = blocked.pool.release();
  const auto destroy = [&] {
    const int32_t result = ParallelEngine_Destroy(pool);
    // The loser frees the worker that the winner is waiting for. Until then the winner cannot
    // finish, so the pool still exists when the second call reaches it.
    if (result == kPoolStopping) blocked.Release();
    return result;
  };
  auto other = std::async(std::launch::async, destroy);
  const int32_t result = destroy();
  EXPECT_EQ(result + other.get(), kPoolStopping);
  EXPECT_FALSE(ran);
}

TEST(ParallelEngine, ServesSeveralCallersAndItsOwnTasksAtOnce) {
  const PoolPtr pool = ParallelEngine_Create(2);
  std::atomic<int> count = 0;
  const auto call = [&] {
    for (int i = 0; i < 50; ++i) {
      // The inner loops start from pool tasks, so both workers may be waiting for inner tasks at
      // once, and the loops must still make progress.
      ForTasks(pool.get(), 4, [&](int) { ForTasks(pool.get(), 3, [&](int) { ++count; }); });
    }
  };
  std::thread other(call);
  call();
  other.join();
  EXPECT_EQ(count, 2 * 50 * 4 * 3);
}

TEST(ParallelEngine, WakesSleepingProcessorsAndPutsThemBack) {
  const test::ScratchFolder folder;
  const auto name = [](int k) { return "cpu" + std::to_string(k) + "/online"; };
  const auto states = [&] {
    std::string digits;
    for (int k = 0; k < 4; ++k) digits += folder.Read(name(k))[0];
    return digits;
  };
  for (int k = 0; k < 4; ++k) folder.Write(name(k), k % 2 == 0 ? "1\n" : "0\n");

  const PoolPtr pool = ParallelEngine_Create(1, {2, 4, folder.path()});
  ParallelEngine_ForceCpusOnline(*pool);
  EXPECT_EQ(states(), "1111");
  ParallelEngine_RestoreCpus(*pool);
  EXPECT_EQ(states(), "1010");

  // The temporary pool is gone before the files are read, so this holds whether nothing was
  // written or the changes were undone.
  ParallelEngine_ForceCpusOnline(*ParallelEngine_Create(1, {2, 5, folder.path()}));
  EXPECT_EQ(states(), "1010") << "the fifth file cannot be read";
}

TEST(ForBands, CutsRowsAlikeWithAndWithoutAPool) {
  // 11 rows in 3 bands make 3 rows a band, and the last takes the remainder, 6 to 11. With {3, 2}
  // the height drops to 2 and the last band grows to 7 rows. Fewer rows than bands give a single
  // band, and no rows give no call.
  const struct {
    Bands bands;
    int rows;
    Ranges expected;
  } kCases[] = {
      {3, 11, {{0, 3}, {3, 6}, {6, 11}}},
      {{3, 2}, 11, {{0, 2}, {2, 4}, {4, 11}}},
      {8, 5, {{0, 5}}},
      {0, 5, {{0, 5}}},
      {4, 0, {}},
  };
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    for (const auto& c : kCases) {
      std::mutex mutex;
      Ranges seen;
      ForBands(pool, c.bands, c.rows, [&](Rows rows) {
        const std::lock_guard lock(mutex);
        seen.emplace(rows.top, rows.bottom);
      });
      EXPECT_EQ(seen, c.expected);
    }
  }
}

TEST(ForBands, RethrowsOnlyAfterAllBandsHaveEnded) {
  for (ParallelEngine* pool : test::WithoutAndWithPool()) {
    // One element per band, so the threads write to different objects and need no lock.
    std::vector<int> done(kMaxBands);
    const auto body = [&](Rows rows) {
      if (rows.band == 0) throw std::bad_alloc();
      std::this_thread::yield();
      done[rows.band] = 1;
    };
    EXPECT_THROW(ForBands(pool, 1000, 64, body), std::bad_alloc);
    // An early rethrow would leave some of these marks unset. The request for 1000 bands is cut to
    // kMaxBands.
    EXPECT_EQ(std::ranges::count(done, 1), kMaxBands - 1);
  }
}

TEST(ParallelEngineFor, CutsNearlyEqualChunks) {
  const auto chunksOf = [](ParallelEngine* pool, cv::Range range, double stripes) {
    std::mutex mutex;
    Ranges seen;
    ParallelEngine_For(pool, range, cv::ParallelLoopBodyLambdaWrapper([&](const cv::Range& chunk) {
                         const std::lock_guard lock(mutex);
                         seen.emplace(chunk.start, chunk.end);
                       }),
                       stripes);
    return seen;
  };
  ParallelEngine* const pool = test::SharedPool();
  // The inner bounds are 10 + 10/3 and 10 + 20/3, rounded to 13 and 17.
  EXPECT_EQ(chunksOf(pool, {10, 20}, 3), (Ranges{{10, 13}, {13, 17}, {17, 20}}));
  EXPECT_EQ(chunksOf(pool, {0, 40}, 0).size(), 16u);
  EXPECT_EQ(chunksOf(pool, {0, 5}, 100).size(), 5u);
  EXPECT_EQ(chunksOf(pool, {5, 3}, 2), Ranges{});
  EXPECT_EQ(chunksOf(nullptr, {0, 40}, 4), (Ranges{{0, 40}}));
}

TEST(AutoEvent, KeepsOneSignalForOneWait) {
  auto event = AutoEvent_Create();
  EXPECT_EQ(AutoEvent_Signal(event.get()), Status::kOk);
  EXPECT_EQ(AutoEvent_Signal(event.get()), Status::kOk);
  EXPECT_EQ(AutoEvent_Wait(event.get(), kWaitForever), Status::kOk);
  EXPECT_FALSE(event->signalled);
  // Running out of time also gives kOk, so the status does not tell whether a signal came.
  EXPECT_EQ(AutoEvent_Wait(event.get(), 0), Status::kOk);

  int message = 0;
  Thread signaller = Thread_Start([&] {
    message = 42;
    EXPECT_EQ(AutoEvent_Signal(event.get()), Status::kOk);
  });
  EXPECT_EQ(AutoEvent_Wait(event.get(), kWaitForever), Status::kOk);
  EXPECT_EQ(message, 42);
  EXPECT_EQ(AutoEvent_Destroy(std::move(event)), Status::kOk);
  EXPECT_EQ(AutoEvent_Wait(nullptr, 0), Status::kInvalidArgument);
}

TEST(Thread, HandsItsExceptionToTheJoinerAndReportsAFailedStart) {
  Thread thread = ImageThread_Start([] { throw std::runtime_error(""); });
  EXPECT_THROW(ImageThread_Join(thread), std::runtime_error);
  // The exception was handed over by the first join, so a second one returns quietly.
  ImageThread_Join(thread);

  EXPECT_FALSE(Thread_Start(nullptr).running());
  const test::FailNth failure(test::Resource::kThread, 0);
  EXPECT_FALSE(Thread_Start([] {}).running());
}

}  // namespace
}  // namespace nimbrel
