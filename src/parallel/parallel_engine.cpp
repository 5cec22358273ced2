/*
 * Runs submitted tasks on a fixed set of worker threads and hands each result to whoever waits for
 * its id. Submit appends a task to one list, a worker takes the oldest queued one and runs it
 * without the lock, and Wait removes it once finished, rethrowing its exception. One mutex guards
 * the list, with one condition for new tasks and another for finished ones. A finished task stays
 * listed until it is waited for, so each accepted id needs a Wait. The free functions turn null
 * pools and lack of memory into return values.
 */
#include "parallel/parallel_engine.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "parallel/thread.h"

namespace nimbrel {
namespace {

// The pool whose worker this thread is.
thread_local const ParallelEngine* ownPool = nullptr;

}  // namespace

class ParallelEngine {
 public:
  explicit ParallelEngine(Processors processors) : processors_(std::move(processors)) {
    tasks_.reserve(2 * kMaxQueuedTasks);
  }

  bool StartWorkers(int threads) {
    // A request for 16 threads on 8 configured processors gives 8; zero or less gives one for each
    // processor online.
    const int count = threads > 0 ? std::min(threads, processors_.configured) : processors_.online;
    workers_.reserve(count);
    for (int i = 0; i < count; ++i) {
      Thread worker([this] { Work(); });
      if (!worker.running()) return false;
      workers_.push_back(std::move(worker));
    }
    return true;
  }

  // False when another thread got here first.
  bool Stop() {
    {
      const std::lock_guard lock(mutex_);
      if (std::exchange(stopping_, true)) return false;
    }
    // The lock is already released here, because a worker needs it to leave its wait and see
    // stopping_.
    taskQueued_.notify_all();
    workers_.clear();
    return true;
  }

  int32_t Submit(ParallelTaskFn function) {
    std::unique_lock lock(mutex_);
    // Running and finished tasks do not count towards the limit, so the list itself can grow
    // longer than kMaxQueuedTasks.
    if (std::ranges::count(tasks_, State::kQueued, &Task::state) == kMaxQueuedTasks)
      return kPoolFull;
    const int32_t id = nextId_;
    tasks_.push_back({id, State::kQueued, std::move(function), nullptr});
    // Ids run from 0 to 2147483646 and then start at 0 again. They are never negative, which lets
    // ForTasks tell them from a refusal.
    nextId_ = (id + 1) % std::numeric_limits<int32_t>::max();
    lock.unlock();
    taskQueued_.notify_one();
    return id;
  }

  int32_t Wait(int32_t id) {
    std::unique_lock lock(mutex_);
    // Looks the task up afresh on each turn, since the list may have changed whenever the lock was
    // given up. This also copes with wake-ups meant for other tasks.
    for (auto task = Find(id); task != tasks_.end(); task = Find(id)) {
      if (task->state == State::kFinished) {
        const std::exception_ptr error = std::move(task->error);
        tasks_.erase(task);
        if (error) std::rethrow_exception(error);
        return 0;
      }
      // A worker runs the queued task itself instead of sleeping. Otherwise a pool of one thread
      // would hang as soon as a task waited for another that it had submitted.
      if (task->state == State::kQueued && ownPool == this) {
        Run(*task, lock);
      } else {
        taskFinished_.wait(lock);
      }
    }
    return kPoolNoSuchTask;
  }

  int threadCount() const { return static_cast<int>(workers_.size()); }

  void ForceCpusOnline() {
    // States already saved are kept, so a second call cannot record the forced states as the
    // original ones.
    if (cpuStates_.empty()) cpuStates_ = ForceProcessorsOnline(processors_);
  }
  void RestoreCpus() { RestoreProcessors(processors_, std::exchange(cpuStates_, {})); }

 private:
  enum class State { kQueued, kRunning, kFinished };

  struct Task {
    int32_t id;
    State state;
    ParallelTaskFn function;
    std::exception_ptr error;
  };

  std::vector<Task>::iterator Find(int32_t id) { return std::ranges::find(tasks_, id, &Task::id); }

  void Work() {
    ownPool = this;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      const auto task = std::ranges::find(tasks_, State::kQueued, &Task::state);
      if (task == tasks_.end()) {
        taskQueued_.wait(lock);
      } else {
        Run(*task, lock);
      }
    }
  }

  // Called with the lock held, which it gives up meanwhile; `task` may move in that time.
  void Run(Task& task, std::unique_lock<std::mutex>& lock) {
    const int32_t id = task.id;
    task.state = State::kRunning;
    ParallelTaskFn function = std::move(task.function);
    lock.unlock();

    std::exception_ptr error;
    try {
      // The callable moves into a temporary that dies with this statement, so its captures are
      // gone before the waiter learns that the task has ended.
      std::exchange(function, nullptr)();
    } catch (...) {
      error = std::current_exception();
    }

    lock.lock();
    // Always found: Wait erases finished tasks only, and this one is still marked as running.
    Task& finished = *Find(id);
    finished.state = State::kFinished;
    finished.error = std::move(error);
    // Threads waiting for different ids share this condition, so waking just one could pick the
    // wrong one.
    taskFinished_.notify_all();
  }

  const Processors processors_;
  std::vector<bool> cpuStates_;  // As they were before ForceCpusOnline.
  // Destroyed after the mutex and the list, being declared before them, so Stop has to empty it
  // first.
  std::vector<Thread> workers_;

  std::mutex mutex_;  // Guards everything below.
  std::condition_variable taskQueued_;
  std::condition_variable taskFinished_;
  std::vector<Task> tasks_;  // All that nobody has waited for yet, oldest first.
  int32_t nextId_ = 0;
  bool stopping_ = false;
};

PoolPtr ParallelEngine_Create(int threads, const Processors& processors) noexcept {
  try {
    PoolPtr pool(new ParallelEngine(processors));
    if (!pool->StartWorkers(threads)) pool.reset();
    return pool;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

PoolPtr ParallelEngine_Create(int threads) noexcept {
  try {
    return ParallelEngine_Create(threads, Processors::OfThisMachine());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int32_t ParallelEngine_Destroy(ParallelEngine* pool) noexcept {
  if (pool == nullptr) return kPoolNoSuchTask;
  if (!pool->Stop()) return kPoolStopping;
  delete pool;
  return 0;
}

int32_t ParallelEngine_Submit(ParallelEngine* pool, ParallelTaskFn task) noexcept {
  if (pool == nullptr) return kPoolNoSuchTask;
  try {
    return pool->Submit(std::move(task));
  } catch (const std::bad_alloc&) {
    return kPoolFull;
  }
}

// Not noexcept, unlike its neighbours, because a task's exception leaves through here.
int32_t ParallelEngine_Wait(ParallelEngine* pool, int32_t id) {
  return pool != nullptr ? pool->Wait(id) : kPoolNoSuchTask;
}

int ParallelEngine_GetThreadCount(const ParallelEngine& pool) { return pool.threadCount(); }

void ParallelEngine_ForceCpusOnline(ParallelEngine& pool) { pool.ForceCpusOnline(); }

void ParallelEngine_RestoreCpus(ParallelEngine& pool) { pool.RestoreCpus(); }

}  // namespace nimbrel
