/*
 * Runs a routine on a pthread and keeps its exception in a heap-held State until Join rethrows it
 * to the caller.
 */
#include "parallel/thread.h"

#include <pthread.h>

#include <exception>
#include <new>
#include <utility>

namespace nimbrel {

struct Thread::State {
  std::function<void()> routine;
  std::exception_ptr error = nullptr;
  pthread_t id{};
  bool joined = false;

  static void* Run(void* argument) {
    auto* const state = static_cast<State*>(argument);
    try {
      state->routine();
    } catch (...) {
      state->error = std::current_exception();
    }
    return nullptr;
  }

  void Join() {
    // Thread::Join and then the deleter both come here, but a pthread may be joined only once.
    if (!std::exchange(joined, true)) pthread_join(id, nullptr);
  }
};

Thread::Thread(std::function<void()> routine) noexcept {
  if (!routine) return;
  // Until the thread has started, a plain deleter frees the state without joining.
  std::unique_ptr<State> state(new (std::nothrow) State{std::move(routine)});
  if (state && pthread_create(&state->id, nullptr, State::Run, state.get()) == 0) {
    state_.reset(state.release());
  }
}

void Thread::Join() {
  // Taken out first, so that the state is freed even when the rethrow leaves.
  const auto state = std::move(state_);
  if (!state) return;
  state->Join();
  if (state->error) std::rethrow_exception(state->error);
}

void Thread::Joiner::operator()(State* state) const noexcept {
  state->Join();
  delete state;
}

}  // namespace nimbrel
