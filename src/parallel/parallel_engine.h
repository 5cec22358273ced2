// The thread pool. Most code never calls it directly but through ForBands (parallel/bands.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "parallel/processors.h"

namespace nimbrel {

class ParallelEngine;

using ParallelTaskFn = std::function<void()>;

// A task's id is 0 or more; the negative values are these.
inline constexpr int32_t kPoolNoSuchTask = -1;  // A null pool, or an id that is not outstanding.
inline constexpr int32_t kPoolStopping = -3;
inline constexpr int32_t kPoolFull = -4;

inline constexpr int kMaxQueuedTasks = 32;

// Lets running tasks end, drops the queued ones, joins the workers and frees the pool. Gives 0,
// kPoolNoSuchTask for null, or kPoolStopping while another thread is doing the same.
int32_t ParallelEngine_Destroy(ParallelEngine* pool) noexcept;

struct PoolDestroyer {
  void operator()(ParallelEngine* pool) const noexcept { ParallelEngine_Destroy(pool); }
};
using PoolPtr = std::unique_ptr<ParallelEngine, PoolDestroyer>;

// A pool of `threads` workers, but no more than there are processors; 0 asks for one for each
// processor online. Null when memory or a thread cannot be had.
PoolPtr ParallelEngine_Create(int threads) noexcept;
PoolPtr ParallelEngine_Create(int threads, const Processors& processors) noexcept;

// Queues a task and returns its id, which must be waited for once. Tasks start in the order of
// submission. Gives kPoolNoSuchTask without a pool and kPoolFull when the task was not queued.
[[nodiscard]] int32_t ParallelEngine_Submit(ParallelEngine* pool, ParallelTaskFn task) noexcept;

// Blocks until the task has ended, then rethrows its exception or gives 0. Any number of threads
// may wait at once. A task may wait for others of its own pool: it runs them itself if they are
// still queued, so that a pool with few workers cannot block itself.
int32_t ParallelEngine_Wait(ParallelEngine* pool, int32_t id);

int ParallelEngine_GetThreadCount(const ParallelEngine& pool);

// Wakes the machine's sleeping processors, and puts them back as they were.
void ParallelEngine_ForceCpusOnline(ParallelEngine& pool);
void ParallelEngine_RestoreCpus(ParallelEngine& pool);

}  // namespace nimbrel
